#pragma once
// While one lives, every send() in this process to the given loopback port
// returns only once the server's answer is there to read (see the .cpp).

#include <cstdint>

class SlowAfterSend {
public:
    explicit SlowAfterSend(uint16_t port);
    ~SlowAfterSend();
    SlowAfterSend(const SlowAfterSend&) = delete;
    SlowAfterSend& operator=(const SlowAfterSend&) = delete;
};
