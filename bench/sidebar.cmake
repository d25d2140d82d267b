# The sidebar benchmark runs the sidebar in its test host (real widgets).
target_link_libraries(bench_${name} PRIVATE sidebar_host_lib Qt6::Test)
