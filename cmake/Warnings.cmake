# Warnings are errors on our own code; third-party code (GoogleTest) is built without this target.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE -Wall -Wextra -Werror)
