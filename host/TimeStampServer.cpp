/*
 * Runs a small HTTP responder on a background thread, leaving the signing of each reply to the
 * openssl program. The constructor prepares the files openssl needs, then the listening socket and
 * the stop pipe, and starts the thread last. The thread waits on socket and pipe together and
 * handles one connection at a time: it reads the query, passes it to openssl through files in the
 * folder, and sends back the result or an error. The destructor wakes the thread through the pipe
 * and joins it before closing the descriptors.
 */
#include "TimeStampServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "HostSupport.h"

namespace {

// send may take only part of the bytes, so the loop goes on from done until all are handed over.
// MSG_NOSIGNAL turns a client that hung up into a false result instead of a SIGPIPE that would end
// the test process.
bool sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The request's body, by its Content-Length; empty when the request is cut short.
std::string readRequest(int fd) {
    std::string data;
    char buffer[4096];
    size_t headerEnd = std::string::npos;
    size_t length = 0;
    for (;;) {
        // The end of the headers is looked for only until it is found, since the blank line may
        // arrive split over two reads.
        if (headerEnd == std::string::npos) {
            headerEnd = data.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                std::string headers = data.substr(0, headerEnd);
                // Header names may come in any case, so the search runs on a lower-case copy.
                for (char& c : headers) {
                    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
                }
                const size_t field = headers.find("content-length:");
                // The 15 skips "content-length:" itself and stoul skips the space after it:
                // "content-length: 59" gives 59. Without the field the body counts as empty.
                length = field == std::string::npos ? 0 : std::stoul(headers.substr(field + 15));
                // From here on headerEnd is the offset of the body, past the four bytes of the
                // blank line.
                headerEnd += 4;
            }
        }
        if (headerEnd != std::string::npos && data.size() >= headerEnd + length) {
            return data.substr(headerEnd, length);
        }
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            return std::string();
        }
        data.append(buffer, static_cast<size_t>(n));
    }
}

} // namespace

TimeStampServer::TimeStampServer(const std::string& folder, bool answers)
    : dir(folder), answering(answers) {
    writeAll(dir + "/tsa.cnf", "[ tsa ]\ndefault_tsa = tsa_config\n[ tsa_config ]\n"
                               "serial = " +
                                   dir +
                                   "/tsa-serial\nsigner_digest = sha256\n"
                                   "default_policy = 1.2.3.4.1\ndigests = sha256, sha1\n"
                                   "accuracy = secs:1\ness_cert_id_chain = no\n");
    writeAll(dir + "/tsa-serial", "01\n");
    const std::string log = dir + "/tsa-openssl.log";
    EXPECT_EQ(runLogged("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Tarnwick "
                        "Test Time Stamps' -addext extendedKeyUsage=critical,timeStamping "
                        "-keyout " +
                            shellQuoted(dir + "/tsa-key.pem") + " -out " +
                            shellQuoted(certificate()),
                        log),
              0)
        << readAll(log);
    // The port in the zeroed address stays 0, so the system picks a free one, and getsockname
    // reads it back for url().
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(listen(listener, 8), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    EXPECT_EQ(pipe(stopPipe), 0);
    // Started last, because serve() uses the listener and the pipe at once.
    thread = std::thread([this]() { serve(); });
}

TimeStampServer::~TimeStampServer() {
    if (write(stopPipe[1], "x", 1) != 1) {
        ADD_FAILURE() << "cannot stop the time-stamp server";
    }
    // A request already being answered is finished before join returns.
    thread.join();
    close(listener);
    close(stopPipe[0]);
    close(stopPipe[1]);
}

std::string TimeStampServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

void TimeStampServer::serve() {
    for (;;) {
        pollfd waits[2] = {{listener, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        // The stop pipe is looked at before accepting, so a stop wins over a waiting connection.
        if (poll(waits, 2, -1) < 0 || (waits[1].revents & POLLIN)) {
            return;
        }
        const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            answer(connection);
            close(connection);
        }
    }
}

void TimeStampServer::answer(int connection) {
    const std::string query = readRequest(connection);
    // Counted before any reply goes out, so a client that has its answer is already included in
    // requests(), failed requests too.
    ++served;
    std::string reply;
    if (answering && !query.empty()) {
        const std::string queryFile = dir + "/query.tsq";
        const std::string replyFile = dir + "/reply.tsr";
        writeAll(queryFile, query);
        // A reply left by an earlier request must not be taken for this one's.
        unlink(replyFile.c_str());
        if (runLogged("openssl ts -reply -config " + shellQuoted(dir + "/tsa.cnf") +
                          " -queryfile " + shellQuoted(queryFile) + " -signer " +
                          shellQuoted(certificate()) + " -inkey " +
                          shellQuoted(dir + "/tsa-key.pem") + " -out " + shellQuoted(replyFile),
                      dir + "/tsa-reply.log") == 0) {
            reply = readAll(replyFile);
        }
    }
    // Reached with nothing to send when told to fail, when the query was empty or when openssl
    // failed.
    if (reply.empty()) {
        sendAll(connection, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n"
                            "Connection: close\r\n\r\n");
        return;
    }
    sendAll(connection, "HTTP/1.1 200 OK\r\nContent-Type: application/timestamp-reply\r\n"
                        "Content-Length: " +
                            std::to_string(reply.size()) + "\r\nConnection: close\r\n\r\n" + reply);
}
