# The build machine's tools that the Windows build and its tests call, each found once, here.
# Debian names LLVM's tools with the version as well (clang-14, lld-link-14), so both names are tried.

# The Debian Python, which has pefile; a Python of the user's own (pyenv, a virtualenv) usually lacks it.
set(VORN_HOST_PYTHON /usr/bin/python3 CACHE FILEPATH "Python 3 with pefile, for the checks of the built images")

find_program(VORN_CLANG NAMES clang clang-14 REQUIRED)
find_program(VORN_CLANG_CL NAMES clang-cl clang-cl-14 REQUIRED)
find_program(VORN_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
find_program(VORN_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
find_program(VORN_LLVM_NM NAMES llvm-nm llvm-nm-14 REQUIRED)
find_program(VORN_LLVM_READOBJ NAMES llvm-readobj llvm-readobj-14 REQUIRED)
