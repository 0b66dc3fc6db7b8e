// ringbound-sound-compiler --out DIR TABLE.json: renders every entry of the game's sound table
// (platform/audio/synth.h) and writes DIR/<name>.ogg (mono Ogg Vorbis) and DIR/index.json. The build runs it, so the
// sounds are always what the table says; a bad entry fails the build naming the entry and field.
//
// Effects are encoded at the table's "rate" and "quality". Music loops are written as their
// scores into DIR/index.json, the table the game reads, and rendered by the game itself at
// "music_rate" (see below).
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <vorbis/vorbisenc.h>

#include "platform/audio/synth.h"

namespace {

bool write_ogg(const std::string& path, const std::vector<float>& pcm, int rate, float quality, std::string& err) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, 1, rate, quality) != 0) {
    err = "the encoder refused rate " + std::to_string(rate) + " at quality " + std::to_string(quality);
    vorbis_info_clear(&vi);
    return false;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_comment_add_tag(&vc, "ENCODER", "ringbound-sound-compiler");
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 0x52424e44);  // a fixed serial: the same table gives the same bytes
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    err = "cannot write " + path;
    return false;
  }
  ogg_page og;
  ogg_packet op, header, header_comm, header_code;
  vorbis_analysis_headerout(&vd, &vc, &header, &header_comm, &header_code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &header_comm);
  ogg_stream_packetin(&os, &header_code);
  while (ogg_stream_flush(&os, &og) != 0) {
    out.write(reinterpret_cast<const char*>(og.header), og.header_len);
    out.write(reinterpret_cast<const char*>(og.body), og.body_len);
  }
  size_t pos = 0;
  bool eos = false;
  while (!eos) {
    const size_t chunk = std::min<size_t>(1024, pcm.size() - pos);
    if (chunk == 0) {
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buf = vorbis_analysis_buffer(&vd, static_cast<int>(chunk));
      for (size_t i = 0; i < chunk; ++i) buf[0][i] = pcm[pos + i];
      vorbis_analysis_wrote(&vd, static_cast<int>(chunk));
      pos += chunk;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (!eos && ogg_stream_pageout(&os, &og) != 0) {
          out.write(reinterpret_cast<const char*>(og.header), og.header_len);
          out.write(reinterpret_cast<const char*>(og.body), og.body_len);
          if (ogg_page_eos(&og)) eos = true;
        }
      }
    }
  }
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  if (!out.good()) {
    err = "writing " + path + " failed";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_dir, table_path;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) out_dir = argv[++i];
    else table_path = a;
  }
  if (out_dir.empty() || table_path.empty()) {
    std::cerr << "usage: ringbound-sound-compiler --out DIR TABLE.json\n";
    return 2;
  }
  nlohmann::json table;
  try {
    std::ifstream in(table_path);
    if (!in) throw std::runtime_error("cannot open it");
    table = nlohmann::json::parse(in);
  } catch (const std::exception& e) {
    std::cerr << table_path << ": " << e.what() << "\n";
    return 1;
  }
  if (!table.contains("sounds") || !table["sounds"].is_object()) {
    std::cerr << table_path << ": expected an object \"sounds\" of named entries\n";
    return 1;
  }
  const int rate = table.value("rate", 22050);
  const float quality = table.value("quality", 0.1f);
  const int music_rate = table.value("music_rate", 22050);
  const float music_quality = table.value("music_quality", 0.0f);
  // Music loops are scores of a few hundred bytes that the game renders when it first plays
  // them (tens of milliseconds), where an encoded loop would weigh 15-20 KB of the web download;
  // "encode_music": true writes them as Ogg Vorbis like the effects.
  const bool encode_music = table.value("encode_music", false);
  std::filesystem::create_directories(out_dir);
  size_t bytes = 0;
  for (const auto& [name, entry] : table["sounds"].items()) {
    const bool music = entry.contains("bpm");
    const int r = music ? music_rate : rate;
    auto s = rb::audio::synthesize(entry, r);
    if (!s.error.empty()) {
      std::cerr << table_path << ": sound \"" << name << "\": " << s.error << "\n";
      return 1;
    }
    if (music && !encode_music) continue;  // the device renders it from its score
    std::string err;
    const std::string path = out_dir + "/" + name + ".ogg";
    if (!write_ogg(path, s.samples, r, music ? music_quality : quality, err)) {
      std::cerr << table_path << ": sound \"" << name << "\": " << err << "\n";
      return 1;
    }
    bytes += std::filesystem::file_size(path);
  }
  // The table the game reads beside the clips: how each is played, without its synthesis.
  nlohmann::json index = nlohmann::json::object();
  for (const auto& [name, entry] : table["sounds"].items()) {
    nlohmann::json e = {{"priority", entry.value("priority", 1)}, {"volume", entry.value("volume", 1.0)},
                        {"max_voices", entry.value("max_voices", 4)}, {"music", entry.contains("bpm")}};
    if (entry.contains("bpm") && !encode_music) {
      e["score"] = entry;
      e["rate"] = music_rate;
    }
    index[name] = e;
  }
  std::ofstream(out_dir + "/index.json") << nlohmann::json{{"sounds", index}}.dump(1) << "\n";
  std::cout << "ringbound-sound-compiler: " << table["sounds"].size() << " sounds, " << bytes << " bytes\n";
  return 0;
}
