#include "mail.h"

#include <curl/curl.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace ringbound::accounts {
namespace {

struct Upload {
  const std::string& text;
  std::size_t at = 0;
};

std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  std::size_t n = std::min(size * count, up->text.size() - up->at);
  std::memcpy(buffer, up->text.data() + up->at, n);
  up->at += n;
  return n;
}

std::string rfc5322_date() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

}  // namespace

SmtpSender::SmtpSender(SmtpSettings settings) : settings_(std::move(settings)) {
  static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!curl_ready) throw std::runtime_error("libcurl failed to initialise");
  const auto& s = settings_;
  if (s.security != "starttls" && s.security != "tls" && s.security != "none")
    throw std::runtime_error("--smtp-security is starttls, tls or none, not \"" + s.security + "\"");
  if (s.from.empty() || s.from.find_first_of("<>\r\n ,;") != std::string::npos || s.from.find('@') == std::string::npos)
    throw std::runtime_error("--smtp-from must be one plain address (like no-reply@example.com) with a relay");
  if (settings_.port == 0) settings_.port = s.security == "tls" ? 465 : s.security == "starttls" ? 587 : 25;
  if (!s.login_file.empty()) {
    // Never on the command line or in the config file: a file only its owner reads.
    std::ifstream in(s.login_file);
    if (!in) throw std::runtime_error("cannot read the SMTP login file " + s.login_file);
    std::getline(in, user_);
    std::getline(in, password_);
    auto trim = [](std::string& v) {
      while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
    };
    trim(user_);
    trim(password_);
    if (user_.empty()) throw std::runtime_error("the SMTP login file " + s.login_file + " holds no user name");
  }
}

std::string SmtpSender::send(const std::string& id, const std::string& recipient, const std::string& message) const {
  const auto& s = settings_;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return "libcurl: out of memory";
  CURL* c = curl.get();
  std::string host = s.host.find(':') != std::string::npos ? "[" + s.host + "]" : s.host;
  std::string url = std::string(s.security == "tls" ? "smtps://" : "smtp://") + host + ":" + std::to_string(s.port);
  std::string from = "<" + s.from + ">";
  std::string to = "<" + recipient + ">";
  // The stored message has its own To, Subject and type; the envelope lines that
  // belong to the moment of sending are added here.
  std::string text = "From: " + s.from + "\r\nDate: " + rfc5322_date() + "\r\nMessage-ID: <" + id +
                     "@ringbound-accounts>\r\nMIME-Version: 1.0\r\nContent-Transfer-Encoding: 8bit\r\n" + message;
  Upload upload{text};
  curl_slist* rcpt = curl_slist_append(nullptr, to.c_str());
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> rcpt_owner(rcpt, curl_slist_free_all);
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);  // also bounds how long a stop waits for a send
  if (s.security == "starttls") curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  if (!s.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, s.ca_file.c_str());
  if (!user_.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password_.c_str());
  }
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, read_upload);
  curl_easy_setopt(c, CURLOPT_READDATA, &upload);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) return {};
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  std::string why = error[0] ? error : curl_easy_strerror(rc);
  if (code > 0) why += " (relay answered " + std::to_string(code) + ")";
  return why;
}

}  // namespace ringbound::accounts
