/*
 * Supplies the two sides of a whole-program test: DesktopSession answers the program's D-Bus
 * calls, and RunningApp starts the program in a temporary folder and controls it by process id.
 * DesktopSession serves one connection on its own thread and sends the test's calls over a second
 * one; the toasts and registered items pass between the threads under a mutex. Create the session
 * before the app, so that both bus names exist when the program looks for them and the program is
 * killed before they vanish. Wait with eventually until item_service() is not empty before reading
 * the icon or tooltip or clicking the menu.
 */
#pragma once
// Whole-program tests of the tray application: the program runs in the background with its own
// configuration and clip folders, while the test plays the tray host and the notification server
// on the private bus and reads the program's log file.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "config/text.hpp"
#include "platform/linux/bus_support.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace brenvik::testing_support {

// Polls until `done` holds; false after `limit`.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it runs at least once even with a limit of
    // zero. The limit does not interrupt a slow condition; it is looked at only between calls.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

struct ClipInfo {
    // Set only once the stream information has been read too, so a file that opens but cannot be
    // probed still counts as not opened.
    bool opened = false;
    double seconds = 0;
    int video_streams = 0;
    int audio_streams = 0;
};

inline ClipInfo clip_info(const std::string& path) {
    ClipInfo info;
    AVFormatContext* fmt = nullptr;
    // avformat_open_input frees the context itself on failure, so there is nothing to close here.
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return info;
    if (avformat_find_stream_info(fmt, nullptr) >= 0) {
        info.opened = true;
        // The duration is counted in units of 1/AV_TIME_BASE, which are microseconds: 5250000
        // gives 5.25 s.
        info.seconds = static_cast<double>(fmt->duration) / AV_TIME_BASE;
        for (unsigned i = 0; i < fmt->nb_streams; ++i) {
            const auto type = fmt->streams[i]->codecpar->codec_type;
            info.video_streams += type == AVMEDIA_TYPE_VIDEO;
            info.audio_streams += type == AVMEDIA_TYPE_AUDIO;
        }
    }
    avformat_close_input(&fmt);
    return info;
}

struct Toast {
    std::string summary;
    std::string body;
};

// The tray host (the StatusNotifierWatcher) and the notification server, served on a thread of
// their own so that the program's blocking Notify calls are answered while the test waits.
class DesktopSession {
  public:
    DesktopSession() {
        // Static because sd-bus keeps a pointer to the table rather than a copy for as long as the
        // object is registered.
        static const sd_bus_vtable watcher[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", &DesktopSession::on_register, 0),
            SD_BUS_VTABLE_END,
        };
        static const sd_bus_vtable notifications[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("GetCapabilities", "", "as", &DesktopSession::on_capabilities, 0),
            SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", &DesktopSession::on_notify, 0),
            SD_BUS_VTABLE_END,
        };
        sd_bus_slot* slot = nullptr;
        // The last argument, this, comes back as the data pointer of the static handlers. Both
        // objects are added before the names are taken, so a client that sees a name also finds
        // its methods.
        sd_bus_add_object_vtable(server_.get(), &slot, "/StatusNotifierWatcher",
                                 "org.kde.StatusNotifierWatcher", watcher, this);
        slots_.emplace_back(slot);
        sd_bus_add_object_vtable(server_.get(), &slot, "/org/freedesktop/Notifications",
                                 "org.freedesktop.Notifications", notifications, this);
        slots_.emplace_back(slot);
        // EXPECT rather than ASSERT, since ASSERT returns from the function and cannot be used in
        // a constructor.
        EXPECT_TRUE(server_.own("org.kde.StatusNotifierWatcher"));
        EXPECT_TRUE(server_.own("org.freedesktop.Notifications"));
        // Started last, because from here on server_ belongs to this thread; a bus connection must
        // not be used by two threads at once.
        thread_ = std::thread([this] {
            while (!stop_) {
                // A positive result means that something was handled and more may be queued, so
                // the queue is drained before waiting.
                while (sd_bus_process(server_.get(), nullptr) > 0) {
                }
                // The wait is given in microseconds. Its 50 ms bound how long the destructor waits
                // for an idle thread to see stop_.
                sd_bus_wait(server_.get(), 50'000);
            }
        });
    }
    ~DesktopSession() {
        stop_ = true;
        // Joined before any member is destroyed, as the thread uses the connection and the
        // handlers write to the vectors.
        thread_.join();
    }

    std::vector<Toast> toasts() {
        std::lock_guard lock(mutex_);
        // A copy made under the lock, so callers can loop over it while further notifications
        // arrive.
        return toasts_;
    }
    size_t count_toasts(const std::string& summary) {
        size_t n = 0;
        // Matches the whole summary, not a prefix.
        for (const auto& t : toasts()) n += t.summary == summary;
        return n;
    }
    std::string item_service() {
        std::lock_guard lock(mutex_);
        // The newest registration wins, so calls reach the current item after the program has
        // registered again.
        return registered_.empty() ? std::string() : registered_.back();
    }

    // Calls of the test's own, from the test's thread.
    Peer& client() { return client_; }

    platform::dbus::MessagePtr call(const std::string& path, const char* interface,
                                    const char* member,
                                    const std::function<void(sd_bus_message*)>& append = {}) {
        sd_bus_message* raw = nullptr;
        sd_bus_message_new_method_call(client_.get(), &raw, item_service().c_str(), path.c_str(),
                                       interface, member);
        platform::dbus::MessagePtr message(raw);
        if (append) append(message.get());
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // Blocks for up to 5 s. On an error the test is marked as failed but goes on, and the
        // returned pointer is null.
        const int r = sd_bus_call(client_.get(), message.get(), 5'000'000, &error, &reply);
        if (r < 0) ADD_FAILURE() << member << ": " << (error.message ? error.message : "failed");
        // Freed only after the message was used above, since error.message may belong to it.
        sd_bus_error_free(&error);
        return platform::dbus::MessagePtr(reply);
    }

    // The title of the item's tooltip.
    std::string tooltip() {
        auto reply = property("ToolTip");
        if (!reply) return {};
        sd_bus_message* m = reply.get();
        const char *icon = nullptr, *title = nullptr, *description = nullptr;
        // Properties.Get wraps the value in a variant, so that is entered first and the tooltip's
        // struct second. The fields must then be taken in order: icon name, pixmaps (skipped),
        // title, description.
        sd_bus_message_enter_container(m, 'v', "(sa(iiay)ss)");
        sd_bus_message_enter_container(m, 'r', "sa(iiay)ss");
        sd_bus_message_read(m, "s", &icon);
        sd_bus_message_skip(m, "a(iiay)");
        sd_bus_message_read(m, "ss", &title, &description);
        // The title points into the reply, so it is copied into the returned string before the
        // reply is released.
        return title ? title : "";
    }

    // The red channel of the icon's centre pixel: 0xE0 while recording, 0x80 otherwise.
    int icon_centre_red() {
        auto reply = property("IconPixmap");
        if (!reply) return -1;
        sd_bus_message* m = reply.get();
        sd_bus_message_enter_container(m, 'v', "a(iiay)");
        sd_bus_message_enter_container(m, 'a', "(iiay)");
        // Only the first pixmap is looked at; an empty list gives -1, as does a failed call.
        if (sd_bus_message_enter_container(m, 'r', "iiay") <= 0) return -1;
        int32_t w = 0, h = 0;
        const void* data = nullptr;
        size_t size = 0;
        sd_bus_message_read(m, "ii", &w, &h);
        sd_bus_message_read_array(m, 'y', &data, &size);
        // Four bytes per pixel, row by row. For a 22 by 22 icon this is (11 * 22 + 11) * 4 = 1012,
        // and the red byte follows the alpha byte at 1013.
        const size_t centre = (static_cast<size_t>(h / 2) * static_cast<size_t>(w) + w / 2) * 4;
        if (centre + 4 > size) return -1;
        return static_cast<const uint8_t*>(data)[centre + 1];  // ARGB
    }

    LayoutNode menu_layout() {
        auto reply = call("/MenuBar", "com.canonical.dbusmenu", "GetLayout", [](sd_bus_message* m) {
            // Parent 0 is the root of the menu and depth -1 asks for the whole tree. The empty
            // name list that follows asks for all properties.
            sd_bus_message_append(m, "ii", 0, -1);
            sd_bus_message_append_strv(m, nullptr);
        });
        uint32_t revision = 0;
        // The revision comes first in the reply and has to be read to get to the layout behind it.
        sd_bus_message_read(reply.get(), "u", &revision);
        return read_layout_node(reply.get());
    }

    // Clicks the item found by following the labels from the root.
    void click(const std::vector<std::string>& labels) {
        // Fetched anew for each click, so the id sent below comes from the current menu.
        LayoutNode node = menu_layout();
        for (const auto& label : labels) {
            bool found = false;
            for (const auto& child : node.children) {
                auto it = child.props.find("label");
                if (it != child.props.end() && it->second == label) {
                    // child lives inside node.children, which the assignment to node destroys, so
                    // it is copied out first. The loop must be left straight afterwards for the
                    // same reason.
                    LayoutNode next = child;
                    node = std::move(next);
                    found = true;
                    break;
                }
            }
            // A failure returns from click before any event is sent, but the calling test carries
            // on.
            ASSERT_TRUE(found) << "no menu item " << label;
        }
        call("/MenuBar", "com.canonical.dbusmenu", "Event", [&](sd_bus_message* m) {
            // The arguments are the item id, the event name, an unused integer in a variant and a
            // timestamp of 0.
            sd_bus_message_append(m, "isvu", node.id, "clicked", "i", 0, 0u);
        });
    }

  private:
    platform::dbus::MessagePtr property(const char* name) {
        return call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                    [&](sd_bus_message* m) {
                        sd_bus_message_append(m, "ss", "org.kde.StatusNotifierItem", name);
                    });
    }

    static int on_register(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<DesktopSession*>(data);
        const char* service = nullptr;
        sd_bus_message_read(m, "s", &service);
        {
            std::lock_guard lock(self->mutex_);
            // A bus name or an object path; the sender is the item's connection either way.
            std::string name = service;
            // An object path does not say which connection it belongs to, so the sender's unique
            // bus name is stored in its place and can be used as a destination by call.
            if (name.empty() || name[0] == '/') name = sd_bus_message_get_sender(m);
            self->registered_.push_back(name);
        }
        return sd_bus_reply_method_return(m, "");
    }
    static int on_capabilities(sd_bus_message* m, void*, sd_bus_error*) {
        // The 2 is the number of strings that follow.
        return sd_bus_reply_method_return(m, "as", 2, "body", "actions");
    }
    static int on_notify(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* self = static_cast<DesktopSession*>(data);
        const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        uint32_t replaces = 0;
        // Reads the first five arguments only; actions, hints and timeout are left unread. A
        // replaced notification is stored as a further toast, because replaces is not used.
        sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
        uint32_t id = 0;
        {
            std::lock_guard lock(self->mutex_);
            self->toasts_.push_back({summary, body});
            // Taken after the push, so ids start at 1; the notification protocol does not allow 0.
            id = static_cast<uint32_t>(self->toasts_.size());
        }
        return sd_bus_reply_method_return(m, "u", id);
    }

    Peer server_;
    Peer client_;
    // Declared after server_, so the slots are released before the connection they belong to.
    std::vector<platform::dbus::SlotPtr> slots_;
    std::mutex mutex_;
    std::vector<std::string> registered_;
    std::vector<Toast> toasts_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The tray application running in the background with folders of its own.
class RunningApp {
  public:
    // Writes the default configuration with the clip folder set, edited by `edit`.
    // `args` follow the program's path on its command line (none: the tray application).
    explicit RunningApp(const std::function<std::string(std::string)>& edit = {},
                        std::map<std::string, std::optional<std::string>> extra_env = {},
                        std::vector<std::string> args = {})
        : extra_env_(std::move(extra_env)), args_(std::move(args)) {
        // The configuration folder must exist before write_config opens a file in it. The clip
        // folder is only named in the text, not created.
        std::filesystem::create_directories(config_dir());
        std::string text =
            set_config_entry(DEFAULT_CONFIG_TEXT, "output", "dir", toml_string(clip_dir()));
        // edit receives the text with the clip folder already set and returns the complete text to
        // write.
        if (edit) text = edit(text);
        write_config(text);
        pid_ = start();
    }
    // No configuration file: the program writes the default one itself.
    struct NoConfigFile {};
    // clip_dir() is not passed to the program here, so clips() says nothing about where it saves.
    explicit RunningApp(NoConfigFile) {
        std::filesystem::create_directories(config_dir());
        pid_ = start();
    }
    ~RunningApp() {
        // The check matters: kill with -1 would signal every process the user may reach. SIGKILL
        // cannot be caught, and waiting for the end means the folder is removed only once the
        // program has gone.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Has to agree with XDG_CONFIG_HOME in environment(), below which the program uses a folder of
    // its own.
    std::string config_dir() const { return dir_.str() + "/config/brenvik"; }
    std::string config_path() const { return config_dir() + "/config.toml"; }
    std::string clip_dir() const { return dir_.str() + "/clips"; }
    std::string log_path() const { return config_dir() + "/brenvik.log"; }

    void write_config(const std::string& text) const {
        // The temporary stream is closed at the end of the statement, so the text has been handed
        // to the system on return.
        std::ofstream(config_path(), std::ios::binary | std::ios::trunc) << text;
    }
    std::string read(const std::string& path) const {
        // A file that does not exist reads as empty, so the log can be polled before the program
        // has created it.
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string log() const { return read(log_path()); }
    size_t count_in_log(const std::string& text) const {
        const std::string all = log();
        size_t n = 0;
        // The search moves on by one character, so overlapping matches count: "aa" occurs twice in
        // "aaa".
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
    std::vector<std::string> clips() const {
        std::vector<std::string> out;
        std::error_code ec;
        // With ec a missing folder gives an empty list instead of an exception.
        for (const auto& e : std::filesystem::directory_iterator(clip_dir(), ec))
            out.push_back(e.path().string());
        // Directory order is unspecified; sorting makes the indexes stable for the tests.
        std::sort(out.begin(), out.end());
        return out;
    }

    // A second run of the program with the same folders, to its end.
    ProcessResult run_again() const { return run_process({program_path()}, environment()); }

    // The exit status once the program has ended within `limit`; -1 otherwise.
    int wait_exit(std::chrono::milliseconds limit) {
        int status = 0;
        const bool ended =
            eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        // pid_ is kept on a timeout, so the destructor still ends the program.
        if (!ended) return -1;
        // The process has been reaped and its id may be given to another one, so nothing may
        // signal it any more.
        pid_ = -1;
        // An end by a signal gives -1 too, the same as a timeout.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool running() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    pid_t pid() const { return pid_; }
    void send_signal(int signal) const {
        if (pid_ > 0) ::kill(pid_, signal);
    }
    // Starts the program again with the same folders, once the last run has ended.
    void restart() { pid_ = start(); }

  private:
    std::map<std::string, std::optional<std::string>> environment() const {
        auto env = extra_env_;
        // Set after the copy, so these two win over entries of the same name in extra_env_.
        env["XDG_CONFIG_HOME"] = dir_.str() + "/config";
        env["HOME"] = dir_.str();
        return env;
    }
    pid_t start() const {
        const std::string out = dir_.str() + "/output";
        const auto env = environment();
        const pid_t pid = ::fork();
        // The child never returns to the test: it becomes the program, or exits with 127 if the
        // program cannot be executed. In the parent a failed fork yields -1, which the other
        // methods treat as no process.
        if (pid == 0) {
            for (const auto& [name, value] : env) {
                // An entry without a value removes the variable that the child inherited from the
                // test.
                if (value) {
                    ::setenv(name.c_str(), value->c_str(), 1);
                } else {
                    ::unsetenv(name.c_str());
                }
            }
            // Standard output and error share one file, emptied at each start.
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
            const std::string program = program_path();
            std::vector<char*> argv = {const_cast<char*>(program.c_str())};
            for (const auto& a : args_) argv.push_back(const_cast<char*>(a.c_str()));
            // execv finds the end of the arguments by this null pointer. The others point into
            // program and args_, which outlive the call.
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        return pid;
    }

    // Removed after the destructor's body has run, when the program no longer uses it.
    TempDir dir_;
    std::map<std::string, std::optional<std::string>> extra_env_;
    std::vector<std::string> args_;
    pid_t pid_ = -1;
};

}  // namespace brenvik::testing_support
