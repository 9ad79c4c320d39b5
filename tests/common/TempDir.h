// TempDir: a fresh folder under the system's temporary folder for one test,
// removed with everything in it when the object goes.
//
//   TempDir dir;
//   dir.write("a.wav", bytes);          // "<dir>/a.wav"
//   File::open(dir.path("a.wav").c_str(), "rb");
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

class TempDir {
public:
    TempDir() {
        char base[MAX_PATH];
        GetTempPathA(sizeof(base), base);
        static int s_counter = 0;
        char name[MAX_PATH];
        snprintf(name, sizeof(name), "%stest_%lu_%d", base, GetCurrentProcessId(), ++s_counter);
        m_root = name;
        for (char& c : m_root)
            if (c == '\\') c = '/';
        CreateDirectoryA(m_root.c_str(), nullptr);
    }
    ~TempDir() { removeTree(m_root); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& root() const { return m_root; }
    std::string path(const std::string& name) const { return m_root + "/" + name; }

    /// Writes a file (relative name) with the given bytes; returns its path.
    std::string write(const std::string& name, const std::string& bytes) const {
        std::string full = path(name);
        FILE* f = fopen(full.c_str(), "wb");
        if (f) {
            fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
        return full;
    }
    /// Reads a whole file (relative name); empty if missing.
    std::string read(const std::string& name) const {
        std::string out;
        FILE* f = fopen(path(name).c_str(), "rb");
        if (!f) return out;
        char chunk[4096];
        size_t got;
        while ((got = fread(chunk, 1, sizeof(chunk), f)) > 0) out.append(chunk, got);
        fclose(f);
        return out;
    }
    /// Creates a subfolder (relative name); returns its path.
    std::string mkdir(const std::string& name) const {
        std::string full = path(name);
        CreateDirectoryA(full.c_str(), nullptr);
        return full;
    }

private:
    static void removeTree(const std::string& dir) {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((dir + "/*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                std::string name = found.cFileName;
                if (name == "." || name == "..") continue;
                std::string full = dir + "/" + name;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    removeTree(full);
                else
                    DeleteFileA(full.c_str());
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
        RemoveDirectoryA(dir.c_str());
    }

    std::string m_root;
};
