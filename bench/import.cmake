# The import benchmark drives the application's Servers pane (real widgets, offscreen).
target_link_libraries(bench_${name} PRIVATE orvik_app)
