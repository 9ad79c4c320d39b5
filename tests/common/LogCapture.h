// LogCapture: collects what the code under test logs, for exact assertions.
//
//   LogCapture log;                 // installs itself
//   ... code under test ...
//   EXPECT_EQ(log.texts(), (std::vector<std::string>{"...Init(): ", "^C00FF00Success!^c\f"}));
//
// Only one LogCapture may be alive at a time; it removes itself when destroyed.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "udLogger.h"

class LogCapture {
public:
    struct Piece {
        int level;
        std::string text;
    };

    LogCapture() { udLogger::setCapture(&LogCapture::capture, this); }
    ~LogCapture() { udLogger::setCapture(nullptr, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Piece> pieces() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_pieces;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Piece& p : pieces()) out.push_back(p.text);
        return out;
    }
    /// Everything logged, pieces joined.
    std::string all() const {
        std::string out;
        for (const Piece& p : pieces()) out += p.text;
        return out;
    }
    bool contains(const std::string& text) const { return all().find(text) != std::string::npos; }
    void clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pieces.clear();
    }

private:
    static void capture(int level, const char* text, void* user) {
        LogCapture* self = static_cast<LogCapture*>(user);
        std::lock_guard<std::mutex> guard(self->m_lock);
        self->m_pieces.push_back({level, text});
    }

    mutable std::mutex m_lock;
    std::vector<Piece> m_pieces;
};
