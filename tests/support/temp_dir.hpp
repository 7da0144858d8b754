// A temporary directory that points HOME at itself for the lifetime of a test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvonel::testing {

// Sets or removes one environment variable for its own lifetime. The destructor puts back the old
// value, or removes the variable if it was unset.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        // The text is copied at once, because the set() call that follows may invalidate the
        // pointer that getenv returned.
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    std::string name_;
    std::optional<std::string> old_;
};

// mkdtemp replaces the XXXXXX in place and creates the directory with owner-only access; if that
// fails, the test aborts.
class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarvonel-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        // Owner permissions are added back first, so the directory is still removed when a test
        // has taken permissions away from it.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// HOME in a fresh temporary directory and no XDG_CONFIG_HOME: the data directory is then
// HOME/.config/tarvonel-mcp.
class TempHome {
  public:
    // dir_ is declared before the ScopedEnv members, so it exists when HOME is pointed at it.
    // Destruction runs in reverse order, so HOME and XDG_CONFIG_HOME are restored before the
    // directory is deleted.
    TempHome()
        : home_env_("HOME", dir_.path().string()), xdg_env_("XDG_CONFIG_HOME", std::nullopt) {}

    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path app_dir() const { return dir_.path() / ".config" / "tarvonel-mcp"; }
    std::filesystem::path profile_dir(const std::string& name) const {
        return app_dir() / "profiles" / name;
    }

  private:
    TempDir dir_;
    ScopedEnv home_env_;
    ScopedEnv xdg_env_;
};

} // namespace tarvonel::testing
