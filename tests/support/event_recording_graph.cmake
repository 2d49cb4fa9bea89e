# A graph that records the events filters send to its IMediaEventSink.
add_library(event_recording_graph_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/event_recording_graph.cpp)
target_include_directories(event_recording_graph_fixture PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(event_recording_graph_fixture PUBLIC platform PRIVATE project_warnings)
