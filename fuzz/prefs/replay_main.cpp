// Without libFuzzer (GCC builds) the corpus is replayed by this driver: every file as it is, every
// prefix of it (truncated writes) and every single-byte change to a few telling values. That is a
// cheap, deterministic sweep around each sample that CTest can run on every build.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run(const std::string& bytes) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::size_t sweep(const std::string& sample) {
  std::size_t runs = 0;
  run(sample), ++runs;
  for (std::size_t n = 0; n < sample.size(); ++n) run(sample.substr(0, n)), ++runs;
  const char changes[] = {'\0', '"', '{', '}', '9', '-', '\\', '\x80', '\xFF'};
  for (std::size_t i = 0; i < sample.size(); ++i) {
    for (char c : changes) {
      std::string m = sample;
      m[i] = c;
      run(m), ++runs;
    }
  }
  return runs;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::directory_iterator(p)) {
        if (e.is_regular_file()) files.push_back(e.path());
      }
    } else {
      files.push_back(p);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR_OR_FILE...\n", argv[0]);
    return 2;
  }
  std::size_t runs = 0;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", f.c_str());
      return 2;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    runs += sweep(bytes);
  }
  std::printf("replayed %zu files, %zu inputs\n", files.size(), runs);
  return 0;
}
