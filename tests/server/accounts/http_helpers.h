// Small HTTP/JSON calls against a running accounts server.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <string>

namespace ringbound::testing {

// Sends one JSON request and gathers the answer in a plain struct, so that a dead server shows as
// status 0 and not as an exception. The two body builders share a default password, so an account
// made with one can be signed in with the other.
struct Answer {
  int status = 0;  // 0: no answer at all (connection refused or reset)
  nlohmann::json body;
  std::string text;
  httplib::Headers headers;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

inline Answer call(httplib::Client& c, const std::string& method, const std::string& path,
                   const std::string& body = "", const std::string& token = "") {
  httplib::Headers h;
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  // Starts out as an error, so a method not listed below sends nothing and returns status 0.
  httplib::Result r{nullptr, httplib::Error::Unknown};
  if (method == "GET") r = c.Get(path.c_str(), h);
  else if (method == "POST") r = c.Post(path.c_str(), h, body, "application/json");
  else if (method == "PATCH") r = c.Patch(path.c_str(), h, body, "application/json");
  else if (method == "DELETE") r = c.Delete(path.c_str(), h);
  Answer a;
  if (!r) return a;
  a.status = r->status;
  a.text = r->body;
  a.headers = r->headers;
  // With exceptions off, an HTML page or an empty 204 gives a discarded value; text still holds
  // the raw body.
  a.body = nlohmann::json::parse(r->body, nullptr, false);
  return a;
}

inline std::string reg_body(const std::string& name, const std::string& password = "correct horse") {
  return nlohmann::json{{"user_name", name}, {"password", password}, {"email", name + "@example.test"}}.dump();
}
inline std::string login_body(const std::string& name, const std::string& password = "correct horse") {
  return nlohmann::json{{"user_name", name}, {"password", password}}.dump();
}

}  // namespace ringbound::testing
