/*
 * Fetches files for the agent from the server named by a base URL, through libcurl: a whole file
 * into memory under a size cap, a file's size and identity without its body, or the body from an
 * offset into the caller's sink. Each call builds one Transfer over an easy handle, gives it a
 * sink for body bytes and runs it on a multi handle, so the caller's cancel test is polled between
 * short waits. The Transfer turns libcurl's result into an Outcome: Ok, Cancelled, Stopped when
 * the sink refused bytes, NotFound for a missing file, or Failed with a text in `error`. The
 * library's global setup runs once, when the first source is made.
 */
#include "CurlSource.h"

#include <algorithm>
#include <mutex>

#include <curl/curl.h>

namespace tallowick::agent {

namespace {

// call_once makes every later or concurrent construction skip the global setup, so it runs once
// per process however many sources exist.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One transfer through libcurl's multi interface, so that the cancel test is polled every
// few milliseconds even while the server sends nothing.
class Transfer {
public:
    explicit Transfer(const std::string& url) : m_easy(curl_easy_init()) {
        if (!m_easy)
            return;
        curl_easy_setopt(m_easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https,file");
        // Redirects are not followed, and only the three listed schemes are accepted.
        curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
        // With this set, an HTTP status of 400 or more ends the transfer as
        // CURLE_HTTP_RETURNED_ERROR, which run() turns into NotFound for 404 and 410.
        curl_easy_setopt(m_easy, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT, 10L);
        // A server that stops sending for a minute has failed the transfer.
        curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_TIME, 60L);
        // The server is named in the settings; no proxy from the environment stands between.
        curl_easy_setopt(m_easy, CURLOPT_PROXY, "");
        // The buffer is a member of this object, so it lives as long as the easy handle that
        // writes into it.
        curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_errorText);
        curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &Transfer::onData);
        curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
    }
    ~Transfer() {
        if (m_easy)
            curl_easy_cleanup(m_easy);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* easy() const { return m_easy; }
    // Bytes at the start of the body to drop: a server that ignores a range request sends
    // the whole file.
    void setSkip(std::uint64_t bytes) { m_skip = bytes; }
    void setSink(ServerSource::Sink sink) { m_sink = std::move(sink); }

    Outcome run(std::string& error, const ServerSource::Cancelled& cancelled) {
        if (!m_easy) {
            error = "libcurl could not start a transfer";
            return Outcome::Failed;
        }
        CURLM* multi = curl_multi_init();
        if (!multi) {
            error = "libcurl could not start a transfer";
            return Outcome::Failed;
        }
        curl_multi_add_handle(multi, m_easy);
        Outcome outcome = Outcome::Ok;
        CURLcode code = CURLE_OK;
        int running = 1;
        // Each pass does what libcurl can without blocking, checks for cancel, then waits at most
        // 50 ms for activity, so a cancel is seen within about 50 ms even on a silent connection.
        while (running) {
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                outcome = Outcome::Failed;
                break;
            }
            if (cancelled()) {
                outcome = Outcome::Cancelled;
                break;
            }
            if (running && curl_multi_poll(multi, nullptr, 0, 50, nullptr) != CURLM_OK) {
                outcome = Outcome::Failed;
                break;
            }
        }
        // Only a loop that ran to its end reads the finished messages; the result of the last DONE
        // message is kept.
        if (outcome == Outcome::Ok) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left))
                if (msg->msg == CURLMSG_DONE)
                    code = msg->data.result;
        }
        curl_multi_remove_handle(multi, m_easy);
        curl_multi_cleanup(multi);
        if (outcome != Outcome::Ok) {
            if (outcome == Outcome::Failed)
                error = "libcurl failed";
            return outcome;
        }
        // Checked before the code, because the 0 that onData returns on a refusal makes libcurl
        // report a write error, which would otherwise come out as Failed.
        if (m_sinkStopped)
            return Outcome::Stopped;
        if (code == CURLE_OK)
            return Outcome::Ok;
        long status = 0;
        curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
        // libcurl's own detailed text when it wrote one, otherwise the generic text for the code.
        error = m_errorText[0] ? m_errorText : curl_easy_strerror(code);
        if ((code == CURLE_HTTP_RETURNED_ERROR && (status == 404 || status == 410)) ||
            code == CURLE_FILE_COULDNT_READ_FILE || code == CURLE_REMOTE_FILE_NOT_FOUND)
            return Outcome::NotFound;
        return Outcome::Failed;
    }

private:
    // Returns the full count even when bytes were skipped, since any other count makes libcurl end
    // the transfer. Example: m_skip 1000 and a 16384-byte chunk drop 1000, pass 15384 to the sink
    // and return 16384.
    static std::size_t onData(char* data, std::size_t size, std::size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        std::size_t n = size * count;
        const std::size_t taken = n;
        if (t->m_skip > 0) {
            const auto drop = static_cast<std::size_t>(std::min<std::uint64_t>(t->m_skip, n));
            t->m_skip -= drop;
            data += drop;
            n -= drop;
        }
        if (n > 0 && t->m_sink && !t->m_sink(data, n)) {
            t->m_sinkStopped = true;
            return 0; // makes libcurl end the transfer
        }
        return taken;
    }

    CURL* m_easy;
    char m_errorText[CURL_ERROR_SIZE] = {};
    std::uint64_t m_skip = 0;
    ServerSource::Sink m_sink;
    bool m_sinkStopped = false;
};

class CurlSource final : public ServerSource {
public:
    explicit CurlSource(std::string base) : m_base(std::move(base)) { initCurlOnce(); }

    Outcome fetch(const std::string& relative, std::size_t limit, std::string& bytes,
                  std::string& error, const Cancelled& cancelled) override {
        Transfer t(joined(m_base, relative));
        bytes.clear();
        bool tooLarge = false;
        // The cap is checked before appending: with limit 100, 90 bytes held and a 20-byte chunk,
        // nothing is appended and the transfer stops; fetch then reports Failed rather than
        // Stopped.
        t.setSink([&](const char* d, std::size_t n) {
            tooLarge = bytes.size() + n > limit;
            if (!tooLarge)
                bytes.append(d, n);
            return !tooLarge;
        });
        const Outcome o = t.run(error, cancelled);
        if (tooLarge) {
            error =
                joined(m_base, relative) + " is larger than " + std::to_string(limit) + " bytes";
            return Outcome::Failed;
        }
        return o;
    }

    Outcome stat(const std::string& relative, FileInfo& info, std::string& error,
                 const Cancelled& cancelled) override {
        const std::string url = joined(m_base, relative);
        Transfer t(url);
        // Only the headers are asked for; FILETIME asks for the modification time, which stays -1
        // when the server gives none and still enters the identity.
        curl_easy_setopt(t.easy(), CURLOPT_NOBODY, 1L);
        curl_easy_setopt(t.easy(), CURLOPT_FILETIME, 1L);
        const Outcome o = t.run(error, cancelled);
        if (o != Outcome::Ok)
            return o;
        curl_off_t length = -1;
        curl_off_t time = -1;
        curl_easy_getinfo(t.easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        curl_easy_getinfo(t.easy(), CURLINFO_FILETIME_T, &time);
        if (length < 0) {
            error = url + ": the server does not tell the file's size";
            return Outcome::Failed;
        }
        info.size = static_cast<std::uint64_t>(length);
        // Size and time together mark the file: a change in either gives a different identity.
        info.identity = url + " " + std::to_string(length) + " " + std::to_string(time);
        return Outcome::Ok;
    }

    Outcome stream(const std::string& relative, std::uint64_t offset, std::size_t, const Sink& sink,
                   std::string& error, const Cancelled& cancelled) override {
        Transfer t(joined(m_base, relative));
        // Only non-file URLs are checked for a range the server ignored; with offset 0 there is
        // nothing to check.
        const bool http = m_base.rfind("file:", 0) != 0;
        bool checked = offset == 0 || !http;
        if (offset > 0)
            curl_easy_setopt(t.easy(), CURLOPT_RANGE, (std::to_string(offset) + "-").c_str());
        t.setSink([&](const char* d, std::size_t n) {
            if (!checked) {
                // A whole file instead of the range asked for: drop what we already have.
                checked = true;
                long status = 0;
                curl_easy_getinfo(t.easy(), CURLINFO_RESPONSE_CODE, &status);
                // A 200 answer to a range request starts at byte 0, so the first `offset` bytes
                // are dropped, partly here and the rest through setSkip. Example: offset 5000 and
                // a 4096-byte first chunk drop all 4096, leave 904 to skip, and pass nothing on
                // this time.
                if (status == 200) {
                    const auto drop = static_cast<std::size_t>(std::min<std::uint64_t>(offset, n));
                    t.setSkip(offset - drop);
                    d += drop;
                    n -= drop;
                    if (n == 0)
                        return true;
                }
            }
            return sink(d, n);
        });
        return t.run(error, cancelled);
    }

private:
    std::string m_base;
};

} // namespace

std::unique_ptr<ServerSource> makeCurlSource(std::string base) {
    return std::make_unique<CurlSource>(std::move(base));
}

} // namespace tallowick::agent
