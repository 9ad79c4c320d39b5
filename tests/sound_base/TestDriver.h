// TestDriver: a driver that writes down every call it gets, with its
// arguments, so tests see what the subsystem hands on.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "sndSubsystem.h"

class TestDriver : public sndDriver {
public:
    /// Calls go to `calls`, which must outlive the driver (the subsystem
    /// deletes it); its destructor is written down as "~TestDriver".
    explicit TestDriver(std::vector<std::string>* calls) : m_calls(calls) {}
    ~TestDriver() override { note("~TestDriver"); }

    int result = 1;  ///< what every int operation gives
    sndPreferences* preferences = nullptr;

    int initialize(sndPreferences* prefs, HWND window, bool flag) override {
        preferences = prefs;
        note("initialize(" + std::string(prefs->settingsFile) + "|" + prefs->section + "," + ptr(window) + "," +
             flagText(flag) + ")");
        return result;
    }
    void setCoopLevel(HWND window, bool flag) override {
        note("setCoopLevel(" + ptr(window) + "," + flagText(flag) + ")");
    }
    int shutdown() override { return noted("shutdown()"); }
    void update(float elapsed) override { note("update(" + num(elapsed) + ")"); }
    void playSound(int id, unsigned int priority) override {
        note("playSound(" + std::to_string(id) + "," + std::to_string(priority) + ")");
    }
    void createHandle(sndHandle** handle, int id) override {
        note("createHandle(" + ptr(handle) + "," + std::to_string(id) + ")");
    }
    void changeVolume(e_SoundType type) override { note("changeVolume(" + std::to_string(type) + ")"); }
    void setPause(e_SoundType type, bool pause) override {
        note("setPause(" + std::to_string(type) + "," + flagText(pause) + ")");
    }
    void setMute(bool mute) override { note("setMute(" + flagText(mute) + ")"); }
    void suspendMusic(bool suspend) override { note("suspendMusic(" + flagText(suspend) + ")"); }
    void setBaseline(float factor) override { note("setBaseline(" + num(factor) + ")"); }
    int createPlayList(const char* name, unsigned short mode) override {
        return noted("createPlayList(" + std::string(name) + "," + std::to_string(mode) + ")");
    }
    int addEntry(char* path) override { return noted("addEntry(" + std::string(path) + ")"); }
    int finalizePlayList() override { return noted("finalizePlayList()"); }
    void startPlayList(const char* name) override { note("startPlayList(" + std::string(name) + ")"); }
    int createPlayListFromDirectory(const char* name, const char* directory, unsigned short mode) override {
        return noted("createPlayListFromDirectory(" + std::string(name) + "," + directory + "," + std::to_string(mode) +
                     ")");
    }
    int loadPlayListFile(const char* path) override { return noted("loadPlayListFile(" + std::string(path) + ")"); }
    void stopPlayList() override { note("stopPlayList()"); }

    static std::string ptr(const void* p) {
        char text[16];
        snprintf(text, sizeof(text), "%p", p);
        return text;
    }
    static std::string num(float value) {
        char text[32];
        snprintf(text, sizeof(text), "%g", value);
        return text;
    }

private:
    static std::string flagText(bool flag) { return flag ? "true" : "false"; }
    void note(const std::string& call) { m_calls->push_back(call); }
    int noted(const std::string& call) {
        note(call);
        return result;
    }

    std::vector<std::string>* m_calls;
};
