# Every third-party library is found here once, so the libraries below only name
# imported targets.
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
# The desktop keyring (Secret Service), for the account session's secret.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET GLOBAL libsecret-1)
# The desktop's own settings (GSettings), read where the settings portal has no answer.
# libsecret already brings gio into the program.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET GLOBAL gio-2.0)

if(VESK_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(VESK_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Application, threads and pixel work.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets DBus Network Svg Test)
find_package(TBB REQUIRED)
pkg_check_modules(HWY REQUIRED IMPORTED_TARGET GLOBAL libhwy)

# Image input and output.
pkg_check_modules(LIBRAW REQUIRED IMPORTED_TARGET GLOBAL libraw_r)
pkg_check_modules(LENSFUN REQUIRED IMPORTED_TARGET GLOBAL lensfun)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET GLOBAL libturbojpeg)
pkg_check_modules(LIBHEIF REQUIRED IMPORTED_TARGET GLOBAL libheif)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET GLOBAL lcms2)
pkg_check_modules(EXIV2 REQUIRED IMPORTED_TARGET GLOBAL exiv2)
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED)
find_package(EXPAT REQUIRED)

# The watermark's font and its licence (fonts-liberation2), compiled into Platform/Text.
find_file(VESK_WATERMARK_FONT LiberationSans-Regular.ttf
          PATHS /usr/share/fonts/truetype/liberation2 NO_DEFAULT_PATH REQUIRED)
find_file(VESK_WATERMARK_FONT_LICENSE copyright PATHS /usr/share/doc/fonts-liberation2 NO_DEFAULT_PATH REQUIRED)

# Vision: face, eye and cat cascades, the HOG people detector, GrabCut and the contrib
# static saliency detectors. The guided filter that brings GrabCut's cut back to size is our
# own: the contrib one would load the image codecs (and through them some 140 more
# libraries) into every program that links vision, for one call.
find_package(OpenCV 4.6 REQUIRED COMPONENTS core imgproc objdetect saliency dnn)
set(VESK_OPENCV_LIBS opencv_core opencv_imgproc opencv_objdetect opencv_saliency)
# The model runtime: ONNX graphs on the CPU (Platform/ML).
set(VESK_OPENCV_DNN_LIBS opencv_dnn opencv_core)
