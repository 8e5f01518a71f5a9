// A time-stamp server (RFC 3161 over HTTP) on 127.0.0.1 for the tests of signing: it answers
// every request with `openssl ts -reply` under an authority certificate made for it, or, when
// told to fail, with an HTTP error.
#pragma once

#include <atomic>
#include <string>
#include <thread>

class TimeStampServer {
public:
    // Makes the authority's key and certificate in the folder and starts listening.
    TimeStampServer(const std::string& dir, bool answering);
    ~TimeStampServer();
    TimeStampServer(const TimeStampServer&) = delete;
    TimeStampServer& operator=(const TimeStampServer&) = delete;

    std::string url() const;
    // The authority's certificate (PEM), for osslsigncode verify -TSA-CAfile.
    std::string certificate() const { return dir + "/tsa-cert.pem"; }
    int requests() const { return served.load(); }

private:
    void serve();
    void answer(int connection);

    std::string dir;
    bool answering;
    int listener = -1;
    int stopPipe[2] = {-1, -1};
    int port = 0;
    std::atomic<int> served{0};
    std::thread thread;
};
