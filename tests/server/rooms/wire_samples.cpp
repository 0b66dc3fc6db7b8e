// Prints a few encoded wire messages and the body type numbers as JSON, so peers written in
// other languages (the Node ws test, the Node baseline relay) speak real messages without a
// second implementation of the schema.
#include "protocol/codec.h"

#include <cstdio>
#include <string>

using namespace ringbound::wire;

static std::string hex(const Buffer& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto c : *b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

int main(int argc, char** argv) {
  std::string version = argc > 1 ? argv[1] : "1.0";
  flatbuffers::FlatBufferBuilder fbb;
  auto v = fbb.CreateString(version);
  auto n = fbb.CreateString("node");
  Buffer hello = seal(fbb, CreateHello(fbb, v, 0, n));
  Buffer ping = seal(fbb, CreatePing(fbb, 42));
  Buffer regions = seal(fbb, CreateGetRegions(fbb));
  std::printf("{\"hello\":\"%s\",\"ping\":\"%s\",\"get_regions\":\"%s\",\"types\":{", hex(hello).c_str(),
              hex(ping).c_str(), hex(regions).c_str());
  for (int t = 1; t <= static_cast<int>(Body::MAX); ++t)
    std::printf("%s\"%s\":%d", t > 1 ? "," : "", EnumNameBody(static_cast<Body>(t)), t);
  std::printf("}}\n");
  return 0;
}
