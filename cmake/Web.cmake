# The browser build (emcmake): the game's own libraries and the `ringbound` page module.
#
# Header-only libraries come from their Debian packages through a folder of links (emcc must not
# see /usr/include as a whole: its C library headers are the host's). Compiled libraries (Box2D,
# Bullet) come from scripts/web-libs, built from Debian's source packages into RB_WEB_LIBS.
set(RB_WEB_LIBS "${CMAKE_SOURCE_DIR}/build/web-libs" CACHE PATH "prefix folder of scripts/web-libs")
set(_web_prefix "${RB_WEB_LIBS}/prefix")
if(NOT EXISTS "${_web_prefix}/lib/libbox2d.a")
  message(FATAL_ERROR "Box2D for the web is missing: run scripts/web-libs ${RB_WEB_LIBS} (make web does)")
endif()

set(_web_headers "${CMAKE_BINARY_DIR}/web-headers")
file(MAKE_DIRECTORY "${_web_headers}")
foreach(h glm nlohmann CLI flatbuffers stb)
  if(NOT EXISTS "/usr/include/${h}")
    message(FATAL_ERROR "/usr/include/${h} is missing: run scripts/install-deps")
  endif()
  file(CREATE_LINK "/usr/include/${h}" "${_web_headers}/${h}" SYMBOLIC)
endforeach()

function(_rb_web_target name)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name} SYSTEM INTERFACE ${ARGN})
endfunction()
include_directories(SYSTEM "${CMAKE_SOURCE_DIR}/web/compat" "${_web_headers}")
# emscripten's libc++ has coroutines only under std::experimental (web/compat/coroutine maps them
# into std); its clang warns on every coroutine about that, which says nothing we can act on.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-deprecated-experimental-coroutine>)
_rb_web_target(glm::glm "${_web_headers}")
# Pure C++ (no host SIMD); always inlined, so no build type leaves a call behind every vector operator.
target_compile_definitions(glm::glm INTERFACE GLM_FORCE_PURE GLM_FORCE_INLINE)
_rb_web_target(nlohmann_json::nlohmann_json "${_web_headers}")
_rb_web_target(CLI11::CLI11 "${_web_headers}")
_rb_web_target(PkgConfig::RB_STB "${_web_headers}/stb")
add_library(rb_web_stb STATIC "${CMAKE_SOURCE_DIR}/web/compat/stb_impl.c")
target_include_directories(rb_web_stb SYSTEM PRIVATE "${_web_headers}/stb")
target_link_libraries(PkgConfig::RB_STB INTERFACE rb_web_stb)
_rb_web_target(flatbuffers::flatbuffers "${_web_headers}")
_rb_web_target(box2d::box2d "${_web_prefix}/include")
target_link_libraries(box2d::box2d INTERFACE "${_web_prefix}/lib/libbox2d.a")
if(EXISTS "${_web_prefix}/lib/libBulletDynamics.a")
  _rb_web_target(PkgConfig::RB_BULLET "${_web_prefix}/include/bullet")
  target_link_libraries(PkgConfig::RB_BULLET INTERFACE "${_web_prefix}/lib/libBulletDynamics.a"
    "${_web_prefix}/lib/libBulletCollision.a" "${_web_prefix}/lib/libLinearMath.a")
endif()
# One thread in the browser: no pthreads, no SharedArrayBuffer.
add_library(Threads::Threads INTERFACE IMPORTED GLOBAL)

# The packages above are found already; anything else is looked for as usual.
set(_rb_web_found glm nlohmann_json CLI11 box2d Threads PkgConfig flatbuffers)
macro(find_package _rb_pkg)
  if("${_rb_pkg}" IN_LIST _rb_web_found)
    set(${_rb_pkg}_FOUND TRUE)
  else()
    _find_package(${ARGV})
  endif()
endmacro()
# pkg-config modules: the browser forms defined above, as PkgConfig::<prefix> targets.
function(pkg_check_modules prefix)
  if(TARGET PkgConfig::${prefix})
    set(${prefix}_FOUND TRUE PARENT_SCOPE)
  elseif("REQUIRED" IN_LIST ARGN)
    message(FATAL_ERROR "web build: no browser form of pkg-config module ${prefix} (${ARGN}); scripts/web-libs builds them")
  else()
    set(${prefix}_FOUND FALSE PARENT_SCOPE)
  endif()
endfunction()

# Exceptions in the browser: the runtime can throw and catch everywhere (-fexceptions at the link),
# but only the files that throw or catch are compiled for it. Emscripten's exceptions route every
# call that might unwind through JavaScript, which costs the hot paths (physics, the frame's
# drawing) half their speed and the download a quarter of its size; an error thrown elsewhere still
# reaches the catching file, as on the desktop. RB_WEB_EXCEPTIONS=ALL compiles every file for them.
set(RB_WEB_EXCEPTIONS "SOME" CACHE STRING "SOME: the files that throw or catch; ALL: every file")
if(RB_WEB_EXCEPTIONS STREQUAL "ALL")
  add_compile_options(-fexceptions)
endif()
add_link_options(-fexceptions)

# Called at the end of the top-level CMakeLists, once every target exists.
function(rb_web_exception_sources)
  if(RB_WEB_EXCEPTIONS STREQUAL "ALL")
    return()
  endif()
  # Folder of the target -> its files that throw or catch.
  set(_by_dir
    "platform|core/content.cpp"
    "platform/app|runner/app.cpp,runner/automation.cpp"
    "platform/render|atlas.cpp,material_file.cpp,vector_art.cpp"
    "platform/account|account_client.cpp"
    "platform/net|online/online_session.cpp"
    "platform/audio|audio_service.cpp"
    "game|ui/ui_commands.cpp,main.cpp")
  foreach(entry ${_by_dir})
    string(REPLACE "|" ";" parts "${entry}")
    string(REPLACE "," ";" parts "${parts}")
    list(GET parts 0 dir)
    list(REMOVE_AT parts 0)
    set(files "")
    foreach(f ${parts})
      if(EXISTS "${CMAKE_SOURCE_DIR}/${dir}/${f}")
        list(APPEND files "${CMAKE_SOURCE_DIR}/${dir}/${f}")
      endif()
    endforeach()
    if(files)
      set_source_files_properties(${files} DIRECTORY "${CMAKE_SOURCE_DIR}/${dir}" PROPERTIES COMPILE_OPTIONS -fexceptions)
    endif()
  endforeach()
endfunction()
