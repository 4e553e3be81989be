# How our code links fmt, spdlog, toml++ and utf8proc: through `pallwick_fmt`,
# `pallwick_spdlog`, `pallwick_toml` and `pallwick_utf8proc`. Bundled (release builds), their
# code is compiled into our own, so that `pallwick` maps none of their shared libraries at
# start; otherwise (the test builds) the system's shared libraries are linked.
if(PALLWICK_SHARED_LIBS)
  set(bundled_default OFF)
else()
  set(bundled_default ON)
endif()
option(PALLWICK_BUNDLED_LIBS "Compile fmt, spdlog and toml++ into our code, utf8proc statically"
  ${bundled_default})

foreach(name fmt spdlog toml utf8proc)
  add_library(pallwick_${name} INTERFACE)
endforeach()
if(PALLWICK_BUNDLED_LIBS)
  find_library(PALLWICK_UTF8PROC_ARCHIVE libutf8proc.a REQUIRED)
  add_library(pallwick_bundled STATIC ${CMAKE_CURRENT_LIST_DIR}/bundled/fmt.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bundled/toml.cpp)
  target_compile_definitions(pallwick_bundled PUBLIC TOML_HEADER_ONLY=0)
  # toml++ as its release is built: its debug checks fire on text it then refuses cleanly.
  # (A definition with parameters goes as an option: CMake drops it as a definition.)
  target_compile_options(pallwick_bundled PUBLIC "-DTOML_ASSERT(expr)=static_assert(true)")
  target_link_libraries(pallwick_fmt INTERFACE pallwick_bundled)
  target_link_libraries(pallwick_toml INTERFACE pallwick_bundled)
  # spdlog without its compiled library is its headers alone.
  target_compile_definitions(pallwick_spdlog INTERFACE SPDLOG_FMT_EXTERNAL)
  target_link_libraries(pallwick_spdlog INTERFACE pallwick_fmt Threads::Threads)
  target_link_libraries(pallwick_utf8proc INTERFACE ${PALLWICK_UTF8PROC_ARCHIVE})
else()
  target_link_libraries(pallwick_fmt INTERFACE fmt::fmt)
  target_link_libraries(pallwick_spdlog INTERFACE spdlog::spdlog)
  target_link_libraries(pallwick_toml INTERFACE PkgConfig::TOMLPP)
  target_link_libraries(pallwick_utf8proc INTERFACE PkgConfig::UTF8PROC)
endif()
