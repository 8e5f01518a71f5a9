// The windowed half of the frame: the debug console and the message box sink.
#pragma once

#include <cstdio>
#include <memory>

#include "app.h"

// Shows the failure text being reported in a message box captioned with the exe's file name.
class LastErrorGuiLogAppender : public LogAppender {
public:
    void append(const LogRecord& record) override;
};

class Console {
public:
    // Points a standard stream at the console device for its lifetime.
    class Channel {
    public:
        explicit Channel(FILE* target);
        virtual ~Channel();
        Channel(const Channel&) = delete;
        Channel& operator=(const Channel&) = delete;

    private:
        FILE* reopened = nullptr;
        FILE* target;
    };

    Console() = default;
    // Attaches to the parent's console or opens one, then connects the standard streams
    // that have no destination of their own.
    void connect();

private:
    std::unique_ptr<Channel> stdoutChannel;
    std::unique_ptr<Channel> stderrChannel; // declared last: destroyed first
};
