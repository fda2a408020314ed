# The C++ files the house style covers, NUL-separated; and the formatter that holds it
# (clang-format 14, Debian's, as scripts/setup.sh installs it).
cpp_files() {
  git ls-files -z --cached --others --exclude-standard -- \
    'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'bench/*.hpp' 'tools/*.cpp' 'tools/*.hpp'
}
CLANG_FORMAT=${CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format || echo clang-format)}
