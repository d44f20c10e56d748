# Third-party libraries, found once and exposed as targets.
set(CMAKE_AUTOMOC OFF)
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network Xml PrintSupport Multimedia OpenGL Test)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(LibArchive REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS thread date_time regex system)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavformat libavutil libswscale)

# OpenCV core/imgproc from Debian ship neither a CMake config nor a pkg-config file.
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
find_library(OPENCV_CORE_LIBRARY opencv_core REQUIRED)
find_library(OPENCV_IMGPROC_LIBRARY opencv_imgproc REQUIRED)
add_library(zux2_opencv INTERFACE)
target_include_directories(zux2_opencv SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
target_link_libraries(zux2_opencv INTERFACE ${OPENCV_IMGPROC_LIBRARY} ${OPENCV_CORE_LIBRARY})
add_library(zux2::opencv ALIAS zux2_opencv)

# libyuv (scaling and colour conversion of decoded planes) ships no CMake or pkg-config file.
find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)
add_library(zux2_yuv INTERFACE)
target_include_directories(zux2_yuv SYSTEM INTERFACE ${LIBYUV_INCLUDE_DIR})
target_link_libraries(zux2_yuv INTERFACE ${LIBYUV_LIBRARY})
add_library(zux2::yuv ALIAS zux2_yuv)

add_library(zux2_ffmpeg INTERFACE)
target_link_libraries(zux2_ffmpeg INTERFACE PkgConfig::FFMPEG)
add_library(zux2::ffmpeg ALIAS zux2_ffmpeg)

# Boost.Stacktrace with the backtrace back end where libbacktrace is present, else basic.
add_library(zux2_stacktrace INTERFACE)
target_link_libraries(zux2_stacktrace INTERFACE ${CMAKE_DL_LIBS})
target_compile_definitions(zux2_stacktrace INTERFACE BOOST_STACKTRACE_USE_ADDR2LINE)
add_library(zux2::stacktrace ALIAS zux2_stacktrace)

if(ZUX2_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
if(ZUX2_BUILD_BENCH)
    find_package(benchmark QUIET)
    if(NOT benchmark_FOUND)
        set(ZUX2_BUILD_BENCH OFF)
    endif()
endif()
