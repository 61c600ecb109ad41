# Release binaries of the Windows build ship without their debug information and symbol table
# (static libraries bring both, megabytes of them), which stay beside them as NAME.debug (linked
# by a .gnu_debuglink section), for reading crash reports against.
function(tarvok_strip_debug_information target)
  if(NOT WIN32 OR NOT CMAKE_BUILD_TYPE STREQUAL "Release")
    return()
  endif()
  find_program(TARVOK_OBJCOPY NAMES x86_64-w64-mingw32-objcopy objcopy REQUIRED)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${TARVOK_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${TARVOK_OBJCOPY} --strip-unneeded --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
            $<TARGET_FILE:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Moving the debug information of ${target} beside it"
    VERBATIM)
endfunction()
