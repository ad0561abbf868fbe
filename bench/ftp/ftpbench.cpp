// FTP benchmark client: plain sockets and threads, so that the client is never the bottleneck.
// Each subcommand prints one line of key=value figures on stdout; errors go to stderr.
//
//   ftpbench loopback --bytes N [--source BYTES]
//   ftpbench download --port P --file NAME --bytes N [--active] [--user U --pass PW]
//   ftpbench upload   --port P --file NAME --bytes N [--active]
//   ftpbench small    --port P --dir DIR --count N
//   ftpbench burst    --port P --clients N [--timeout SECONDS]
//   ftpbench hold     --port P --clients N --pid PID
//   ftpbench login    --port P --user U --pass PW --count N --parallel K
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How long any one step may wait for the server; the burst uses a shorter one.
int g_timeoutMs = 60000;
// One MiB is the receive buffer size and also the largest single send in the loopback and upload
// runs.
constexpr size_t kBulkBuffer = 1 << 20;
constexpr double kMiB = 1024.0 * 1024.0;
// Source region of the loopback sender; --source makes it larger than the CPU caches.
long long g_sourceBytes = kBulkBuffer;

// Defaults apply to any flag not given; each subcommand reads only the fields it needs. For
// example, bytes defaults to 1 << 30, which is 1 GiB.
struct Options {
    std::string host = "127.0.0.1";
    int port = 21;
    std::string user = "anonymous";
    std::string pass = "bench@example.org";
    std::string file;
    std::string dir;
    long long bytes = 1LL << 30;
    int count = 1000;
    int clients = 200;
    int parallel = 4;
    int pid = 0;
    bool active = false;
};

// Failures the benchmark detects itself. main catches these and any other std::exception, prints
// the message after the subcommand name and exits with 1.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Owns one descriptor and closes it on reset or destruction. The type is move-only, so each
// descriptor has a single owner. A moved-from Fd holds -1, which reset skips.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            // The current descriptor is closed before it is overwritten, so it does not leak. The
            // self-check stops an object from closing the descriptor it is about to keep.
            reset();
            m_fd = o.m_fd;
            o.m_fd = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    int get() const { return m_fd; }

private:
    int m_fd = -1;
};

// Returns as soon as poll reports any event, including an error or hang-up, and leaves the next
// call to surface the error. After EINTR the wait restarts with the full time-out.
void waitFor(int fd, short events, int timeoutMs = g_timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeoutMs);
        if (r > 0) return;
        if (r == 0) throw Error("timed out");
        if (errno != EINTR) throw Error(std::string("poll: ") + std::strerror(errno));
    }
}

// Accepts only dotted IPv4 literals; a host name fails with "bad address".
sockaddr_in makeAddr(const std::string& host, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) throw Error("bad address " + host);
    return a;
}

// Connects with the step time-out applied and returns the socket in its original blocking mode.
Fd connectTo(const std::string& host, int port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) throw Error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in a = makeAddr(host, port);
    // Non-blocking connect, so that a server whose backlog overflows costs the step's time-out,
    // not the kernel's two minutes of SYN retries.
    int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno != EINPROGRESS) throw Error(std::string("connect: ") + std::strerror(errno));
        // Writability means the connect has finished, with or without success; SO_ERROR then tells
        // which.
        waitFor(fd.get(), POLLOUT);
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) throw Error(std::string("connect: ") + std::strerror(err));
    }
    ::fcntl(fd.get(), F_SETFL, flags);
    return fd;
}

// Binding to port 0 lets the kernel pick a free port, which getsockname reads back into port. The
// backlog is 16.
Fd listenOn(const std::string& host, int& port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = makeAddr(host, 0);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd.get(), 16) != 0)
        throw Error(std::string("listen: ") + std::strerror(errno));
    socklen_t len = sizeof a;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

Fd acceptOne(int listener) {
    // Waiting first applies the step time-out, so a server that never connects fails with "timed
    // out" instead of blocking in accept.
    waitFor(listener, POLLIN);
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) throw Error(std::string("accept: ") + std::strerror(errno));
    return Fd(fd);
}

// send may write fewer bytes than asked, so this loops until every byte is out. MSG_NOSIGNAL turns
// a closed peer into an EPIPE error, where the default would be a SIGPIPE that kills the process.
void sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error(std::string("send: ") + std::strerror(errno));
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Reads until the peer closes; returns the byte count.
long long drain(int fd, std::vector<char>& buf) {
    // Received bytes are only counted and then overwritten. EAGAIN waits for more data instead of
    // failing.
    long long total = 0;
    for (;;) {
        ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n > 0) {
            total += n;
        } else if (n == 0) {
            return total;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN) {
            waitFor(fd, POLLIN);
        } else {
            throw Error(std::string("recv: ") + std::strerror(errno));
        }
    }
}

// code holds the first three digits of the reply. For a multi-line reply, text keeps the first and
// last lines only, because the lines in between are skipped.
struct Reply {
    int code = 0;
    std::string text;
};

// One FTP control connection. Received bytes collect in m_buf from m_pos onward, so bytes that
// arrive after one reply stay there for the next read. The constructor consumes the greeting, so a
// constructed Control is ready for commands.
class Control {
public:
    Control(const std::string& host, int port) : m_host(host), m_fd(connectTo(host, port)) {
        int one = 1;
        ::setsockopt(m_fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        expect(read(), 2, "greeting");
    }

    void login(const std::string& user, const std::string& pass) {
        Reply r = command("USER " + user);
        // A 2xx reply to USER skips PASS, and 331 sends it. Any other reply, such as 530, reaches
        // expect unchanged and fails.
        if (r.code == 331) r = command("PASS " + pass);
        expect(r, 2, "login");
    }

    Reply command(const std::string& line) {
        send(line);
        return read();
    }

    void send(const std::string& line) {
        std::string l = line + "\r\n";
        sendAll(m_fd.get(), l.data(), l.size());
    }

    Reply read() {
        Reply r;
        std::string line = readLine();
        if (line.size() < 3) throw Error("short reply: " + line);
        // atoi reads the first three characters. Text that is not a number gives 0, which fails
        // every expect.
        r.code = std::atoi(line.substr(0, 3).c_str());
        r.text = line;
        // A line such as "220-Welcome" opens a multi-line reply. The reply ends at the first line
        // that starts with the same code followed by a space, such as "220 Ready".
        if (line.size() > 3 && line[3] == '-') {
            std::string end = line.substr(0, 3) + " ";
            do {
                line = readLine();
            } while (line.compare(0, 4, end) != 0);
            r.text += "\n" + line;
        }
        return r;
    }

    static void expect(const Reply& r, int firstDigit, const char* what) {
        // Compares only the first digit: 331 / 100 = 3, so expect(r, 3, ...) passes and expect(r,
        // 2, ...) throws.
        if (r.code / 100 != firstDigit)
            throw Error(std::string(what) + ": unexpected reply " + r.text);
    }

    // Opens the data channel for the next transfer command: a connected socket in passive mode,
    // a listener in active mode.
    Fd prepareData(bool active) {
        // In active mode the listener takes the control host's address and a kernel-chosen port,
        // sent as p1 = port / 256 and p2 = port % 256. Example: port 50001 is sent as 195,81.
        if (active) {
            int port = 0;
            Fd listener = listenOn(m_host, port);
            std::string h = m_host;
            std::replace(h.begin(), h.end(), '.', ',');
            expect(command("PORT " + h + "," + std::to_string(port / 256) + "," +
                           std::to_string(port % 256)),
                   2, "PORT");
            return listener;
        }
        Reply r = command("PASV");
        expect(r, 2, "PASV");
        size_t open = r.text.find('(');
        int h1, h2, h3, h4, p1, p2;
        if (open == std::string::npos ||
            std::sscanf(r.text.c_str() + open + 1, "%d,%d,%d,%d,%d,%d", &h1, &h2, &h3, &h4, &p1,
                        &p2) != 6)
            throw Error("bad PASV reply " + r.text);
        return connectTo(std::to_string(h1) + "." + std::to_string(h2) + "." +
                             std::to_string(h3) + "." + std::to_string(h4),
                         p1 * 256 + p2);
    }

    // Sends a transfer command and returns the data connection once the server has said 1xx.
    Fd startTransfer(const std::string& line, bool active, Fd prepared) {
        send(line);
        Fd data;
        if (active) {
            // In active mode the server may connect before or after it sends its 1xx reply, so
            // both the listener and the control socket are polled and whichever fires first is
            // handled.
            pollfd p[2] = {{prepared.get(), POLLIN, 0}, {m_fd.get(), POLLIN, 0}};
            bool preliminary = false;
            while (data.get() < 0) {
                // A reply already held in m_buf would never wake poll, because its bytes have left
                // the socket, so it counts as readable.
                if (!preliminary && hasBufferedLine()) p[1].revents = POLLIN;
                else if (::poll(p, 2, g_timeoutMs) <= 0) throw Error("timed out waiting for data");
                if (p[1].revents) {
                    expect(read(), 1, line.c_str());
                    preliminary = true;
                    // Once the 1xx reply has been read, the control socket is no longer polled, so
                    // the 2xx completion reply that may follow stays unread for finishTransfer.
                    p[1].events = 0;
                    p[1].revents = 0;
                }
                if (p[0].revents) data = acceptOne(prepared.get());
            }
            // When the data connection arrived first, its 1xx reply is read now.
            if (!preliminary) expect(read(), 1, line.c_str());
        } else {
            // The passive connection was opened in prepareData, so only the 1xx reply remains to
            // wait for.
            data = std::move(prepared);
            expect(read(), 1, line.c_str());
        }
        return data;
    }

    // Callers close the data socket first, because the completion reply can depend on the server
    // seeing the end of the data.
    void finishTransfer(const char* what) { expect(read(), 2, what); }

    // Errors are swallowed, so a server that has already closed the connection does not fail a
    // finished run.
    void quit() {
        try {
            send("QUIT");
            read();
        } catch (const Error&) {
        }
    }

private:
    bool hasBufferedLine() const { return m_buf.find('\n', m_pos) != std::string::npos; }

    // Returns one line without its '\n' or a trailing '\r'. A fully consumed buffer is cleared, so
    // m_buf does not grow across replies.
    std::string readLine() {
        for (;;) {
            size_t nl = m_buf.find('\n', m_pos);
            if (nl != std::string::npos) {
                std::string line = m_buf.substr(m_pos, nl - m_pos);
                m_pos = nl + 1;
                if (m_pos == m_buf.size()) {
                    m_buf.clear();
                    m_pos = 0;
                }
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            waitFor(m_fd.get(), POLLIN);
            char tmp[4096];
            ssize_t n = ::recv(m_fd.get(), tmp, sizeof tmp, 0);
            if (n == 0) throw Error("control connection closed");
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                throw Error(std::string("recv: ") + std::strerror(errno));
            }
            m_buf.append(tmp, static_cast<size_t>(n));
        }
    }

    std::string m_host;
    Fd m_fd;
    std::string m_buf;
    size_t m_pos = 0;
};

// std::map iterates in key order, so figures print alphabetically on one line, for example
// "mibps=512.0 seconds=2.000".
void print(const std::map<std::string, std::string>& figures) {
    bool first = true;
    for (const auto& [k, v] : figures) {
        std::printf("%s%s=%s", first ? "" : " ", k.c_str(), v.c_str());
        first = false;
    }
    std::printf("\n");
}

// Example: fmt(3.14159, 3) gives "3.142".
std::string fmt(double v, int decimals = 1) {
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}

// The ceiling for any TCP transfer on this machine: one thread sends from memory, one receives.
int runLoopback(const Options& o) {
    // Sends o.bytes from memory on one thread and receives them on this one. The timed span covers
    // only the receiving.
    int port = 0;
    Fd listener = listenOn(o.host, port);
    // The source holds min(bytes, g_sourceBytes) bytes, 1 MiB by default; the sender cycles
    // through it.
    std::vector<char> source(static_cast<size_t>(std::min<long long>(o.bytes, g_sourceBytes)), 'x');
    std::thread sender([&] {
        Fd c = connectTo(o.host, port);
        long long left = o.bytes;
        size_t at = 0;
        while (left > 0) {
            // Each send takes the smallest of the rest of the source, 1 MiB and what is left.
            // Example: with a 3 MiB source and at = 2.5 MiB, the send is 0.5 MiB and at wraps to
            // 0.
            size_t n = std::min({source.size() - at, kBulkBuffer, static_cast<size_t>(left)});
            sendAll(c.get(), source.data() + at, n);
            at = (at + n) % source.size();
            left -= static_cast<long long>(n);
        }
    });
    // The clock starts after accept, so connection setup is not timed.
    Fd s = acceptOne(listener.get());
    std::vector<char> buf(kBulkBuffer);
    auto start = Clock::now();
    // The sender's Fd closes when its thread ends, and that EOF is what ends drain.
    long long got = drain(s.get(), buf);
    double secs = secondsSince(start);
    sender.join();
    if (got != o.bytes) throw Error("loopback moved " + std::to_string(got) + " bytes");
    // Example: 1 GiB in 2 s gives 1024 MiB / 2 = 512.0 mibps.
    print({{"mibps", fmt(static_cast<double>(got) / kMiB / secs)}, {"seconds", fmt(secs, 3)}});
    return 0;
}

int runDownload(const Options& o) {
    Control c(o.host, o.port);
    c.login(o.user, o.pass);
    Control::expect(c.command("TYPE I"), 2, "TYPE");
    std::vector<char> buf(kBulkBuffer);
    Fd prepared = c.prepareData(o.active);
    // The timed span covers the transfer command, all the data and the completion reply, but not
    // the data-channel setup.
    auto start = Clock::now();
    Fd data = c.startTransfer("RETR " + o.file, o.active, std::move(prepared));
    long long got = drain(data.get(), buf);
    data.reset();
    c.finishTransfer("RETR");
    double secs = secondsSince(start);
    c.quit();
    // The size is checked after QUIT, so a short transfer still ends the session before the error
    // is raised.
    if (got != o.bytes)
        throw Error("downloaded " + std::to_string(got) + " of " + std::to_string(o.bytes));
    print({{"mibps", fmt(static_cast<double>(got) / kMiB / secs)}, {"seconds", fmt(secs, 3)}});
    return 0;
}

int runUpload(const Options& o) {
    Control c(o.host, o.port);
    c.login(o.user, o.pass);
    Control::expect(c.command("TYPE I"), 2, "TYPE");
    std::vector<char> buf(kBulkBuffer, 'u');
    Fd prepared = c.prepareData(o.active);
    auto start = Clock::now();
    Fd data = c.startTransfer("STOR " + o.file, o.active, std::move(prepared));
    long long left = o.bytes;
    while (left > 0) {
        size_t n = static_cast<size_t>(std::min<long long>(left, static_cast<long long>(buf.size())));
        sendAll(data.get(), buf.data(), n);
        left -= static_cast<long long>(n);
    }
    // Closing the data connection is the end-of-file signal that completes the STOR.
    data.reset();
    c.finishTransfer("STOR");
    double secs = secondsSince(start);
    c.quit();
    // The rate uses the bytes sent; the server's count is not checked.
    print({{"mibps", fmt(static_cast<double>(o.bytes) / kMiB / secs)}, {"seconds", fmt(secs, 3)}});
    return 0;
}

// Fetches DIR/f0000, DIR/f0001 and so on, each over a fresh passive connection, so the rate
// includes per-file setup.
int runSmall(const Options& o) {
    Control c(o.host, o.port);
    c.login(o.user, o.pass);
    Control::expect(c.command("TYPE I"), 2, "TYPE");
    std::vector<char> buf(64 * 1024);
    long long total = 0;
    auto start = Clock::now();
    for (int i = 0; i < o.count; ++i) {
        char name[64];
        // Example: dir "d" and i = 7 give "d/f0007"; i = 12345 gives "d/f12345". snprintf
        // truncates anything longer than 63 characters.
        std::snprintf(name, sizeof name, "%s/f%04d", o.dir.c_str(), i);
        Fd data = c.startTransfer(std::string("RETR ") + name, false, c.prepareData(false));
        total += drain(data.get(), buf);
        data.reset();
        c.finishTransfer("RETR");
    }
    double secs = secondsSince(start);
    c.quit();
    print({{"files_per_s", fmt(o.count / secs)},
           {"seconds", fmt(secs, 3)},
           {"bytes", std::to_string(total)}});
    return 0;
}

// Every client is released at once; each connects, logs in, lists and quits.
int runBurst(const Options& o) {
    // Shared by all client threads: go and reasons are guarded by m, failures is atomic, and each
    // thread writes only its own slot in finished.
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    std::atomic<int> failures{0};
    std::map<std::string, int> reasons;
    std::vector<double> finished(static_cast<size_t>(o.clients), 0.0);
    Clock::time_point start;
    std::vector<std::thread> threads;
    for (int i = 0; i < o.clients; ++i) {
        threads.emplace_back([&, i] {
            {
                // Every thread blocks here until go is set, so all of them start together.
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return go; });
            }
            // step names the last stage started, so failures are grouped by the stage in which
            // they happened.
            const char* step = "connect/greeting";
            try {
                Control c(o.host, o.port);
                step = "log-in";
                c.login(o.user, o.pass);
                step = "PASV";
                Fd prepared = c.prepareData(false);
                step = "LIST (waiting for 150)";
                std::vector<char> buf(16 * 1024);
                Fd data = c.startTransfer("LIST", false, std::move(prepared));
                step = "LIST (reading the listing)";
                drain(data.get(), buf);
                data.reset();
                step = "LIST (waiting for 226)";
                c.finishTransfer("LIST");
                step = "QUIT";
                Control::expect(c.command("QUIT"), 2, "QUIT");
            } catch (const std::exception& e) {
                ++failures;
                std::lock_guard lock(m);
                ++reasons[std::string(step) + ": " + e.what()];
            }
            // Records the time from the common start to this client's end, whether it succeeded or
            // failed.
            finished[static_cast<size_t>(i)] = secondsSince(start);
        });
    }
    {
        std::lock_guard lock(m);
        // start is set under the same lock the threads take before they see go, so each thread
        // reads the final value.
        start = Clock::now();
        go = true;
    }
    cv.notify_all();
    for (auto& t : threads) t.join();
    // The total is the finishing time of the slowest client.
    double total = *std::max_element(finished.begin(), finished.end());
    // Prints one line per distinct reason, for example "burst: 3 x log-in: timed out".
    for (const auto& [reason, n] : reasons) std::fprintf(stderr, "burst: %d x %s\n", n, reason.c_str());
    print({{"seconds", fmt(total, 3)},
           {"failures", std::to_string(failures.load())},
           {"clients", std::to_string(o.clients)}});
    return 0;
}

// A process and all its descendants: the server's forked session processes count too.
std::vector<int> processTree(int root) {
    // Builds a parent-to-children map from /proc/<pid>/stat, then collects root and its
    // descendants depth-first. Processes that exit during the scan are skipped.
    std::map<int, std::vector<int>> children;
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
            int pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
            std::string s;
            std::getline(f, s);
            // The command name in parentheses may contain spaces or ')', so parsing starts after
            // the last ')', where " state ppid" follows.
            size_t close = s.rfind(')');
            if (close == std::string::npos || close + 2 >= s.size()) continue;
            std::istringstream rest(s.substr(close + 2));
            char state;
            int ppid;
            if (rest >> state >> ppid) children[ppid].push_back(pid);
        }
        ::closedir(d);
    }
    std::vector<int> tree;
    std::vector<int> todo{root};
    while (!todo.empty()) {
        int pid = todo.back();
        todo.pop_back();
        tree.push_back(pid);
        // root is always in the result, even if no such process exists.
        for (int c : children[pid]) todo.push_back(c);
    }
    return tree;
}

// Proportional set size summed over the tree, in KiB.
long long treePssKiB(const std::vector<int>& tree) {
    // Proportional set size divides shared pages among the processes sharing them, so the sum does
    // not count them twice. A vanished process has no file and adds 0.
    long long total = 0;
    for (int pid : tree) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string line;
        while (std::getline(f, line)) {
            if (line.rfind("Pss:", 0) == 0) {
                // atoll skips the spaces after "Pss:" and stops at " kB".
                total += std::atoll(line.c_str() + 4);
                break;
            }
        }
    }
    return total;
}

int runHold(const Options& o) {
    // Measures the server tree idle, then again while N logged-in sessions stay open.
    if (o.pid <= 0) throw Error("hold needs --pid");
    long long idle = treePssKiB(processTree(o.pid));
    // The sessions are kept alive, and their connections open, until after the second measurement.
    std::vector<std::unique_ptr<Control>> sessions;
    for (int i = 0; i < o.clients; ++i) {
        auto c = std::make_unique<Control>(o.host, o.port);
        c->login(o.user, o.pass);
        sessions.push_back(std::move(c));
    }
    // Let forked session processes settle before reading their memory.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<int> tree = processTree(o.pid);
    long long held = treePssKiB(tree);
    size_t processes = tree.size();
    for (auto& c : sessions) c->quit();
    // Example: 204800 KiB / 1024 gives 200.0 MiB.
    print({{"idle_mib", fmt(static_cast<double>(idle) / 1024.0)},
           {"pss_mib", fmt(static_cast<double>(held) / 1024.0)},
           {"processes", std::to_string(processes)},
           {"sessions", std::to_string(sessions.size())}});
    return 0;
}

// Log-in cost: the time from PASS to the 2xx reply over fresh connections, one after the other,
// then the rate with several clients logging in at once.
int runLogin(const Options& o) {
    std::vector<double> ms;
    for (int i = 0; i < o.count; ++i) {
        Control c(o.host, o.port);
        // USER must get a 3xx reply, so an account that needs no password fails here.
        Control::expect(c.command("USER " + o.user), 3, "USER");
        // Only the PASS round trip is timed, which includes the server's password check.
        auto start = Clock::now();
        Control::expect(c.command("PASS " + o.pass), 2, "PASS");
        ms.push_back(secondsSince(start) * 1000.0);
        c.quit();
    }
    std::sort(ms.begin(), ms.end());
    // The index size / 2 takes the upper of the two middle values for an even count; with 4
    // samples it is index 2.
    double median = ms.empty() ? 0.0 : ms[ms.size() / 2];
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < o.parallel; ++t) {
        threads.emplace_back([&] {
            // fetch_add hands out each index from 0 to count - 1 once, so exactly count log-ins
            // are tried across all threads.
            while (next.fetch_add(1) < o.count) {
                try {
                    Control c(o.host, o.port);
                    c.login(o.user, o.pass);
                    c.quit();
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    // The elapsed time includes thread start-up. The rate divides by count, so failed attempts
    // count too.
    double secs = secondsSince(start);
    print({{"ms_per_login", fmt(median, 2)},
           {"logins_per_s", fmt(o.count / secs)},
           {"failures", std::to_string(failures.load())}});
    return 0;
}

// Starts at argv[2], because argv[1] is the subcommand. Every flag except --active takes a value.
// Bad numbers make stoi or stoll throw, and main reports that. --timeout is in seconds and is
// stored in milliseconds.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            // Example: a trailing "--port" fails with "missing value for --port".
            if (i + 1 >= argc) throw Error("missing value for " + a);
            return argv[++i];
        };
        if (a == "--host") o.host = value();
        else if (a == "--port") o.port = std::stoi(value());
        else if (a == "--user") o.user = value();
        else if (a == "--pass") o.pass = value();
        else if (a == "--file") o.file = value();
        else if (a == "--dir") o.dir = value();
        else if (a == "--bytes") o.bytes = std::stoll(value());
        else if (a == "--count") o.count = std::stoi(value());
        else if (a == "--clients") o.clients = std::stoi(value());
        else if (a == "--parallel") o.parallel = std::stoi(value());
        else if (a == "--pid") o.pid = std::stoi(value());
        else if (a == "--timeout") g_timeoutMs = std::stoi(value()) * 1000;
        else if (a == "--source") g_sourceBytes = std::stoll(value());
        else if (a == "--active") o.active = true;
        else throw Error("unknown option " + a);
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ftpbench loopback|download|upload|small|burst|hold|login ...\n");
        return 2;
    }
    try {
        // Options are parsed before the subcommand is checked, so a bad flag is reported even
        // under an unknown command.
        Options o = parse(argc, argv);
        std::string cmd = argv[1];
        if (cmd == "loopback") return runLoopback(o);
        if (cmd == "download") return runDownload(o);
        if (cmd == "upload") return runUpload(o);
        if (cmd == "small") return runSmall(o);
        if (cmd == "burst") return runBurst(o);
        if (cmd == "hold") return runHold(o);
        if (cmd == "login") return runLogin(o);
        std::fprintf(stderr, "ftpbench: unknown command %s\n", cmd.c_str());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ftpbench %s: %s\n", argv[1], e.what());
        return 1;
    }
}
