// The windowed half of the frame: the debug console and the message box sink.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app.h"

// Shows the failure text being reported in a message box captioned with the exe's file name.
// The box is composed while the failure is logged and shown afterwards, outside the logger:
// the logger is locked while a sink runs, and no other thread's records may wait for the user.
class LastErrorGuiLogAppender : public LogAppender {
public:
    typedef std::function<tstring()> CaptionSource;
    explicit LastErrorGuiLogAppender(CaptionSource caption = &processFileName);

    // A failure to compose the box is traced and dropped: it never shows a box of its own.
    void append(const LogRecord& record) override;
    // Shows each box composed so far, one after the other, and forgets them.
    void showPending();
    size_t pendingCount() const { return pending.size(); }

    static tstring processFileName();

private:
    CaptionSource caption;
    std::vector<std::pair<tstring, tstring>> pending; // caption, text
    bool composing = false;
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
