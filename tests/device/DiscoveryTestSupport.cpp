/*
 * Builds throw-away network setups for the discovery tests and drives the Python discovery
 * responder. CNetNamespaces calls iproute2's ip to make a client and a responder namespace joined
 * by a veth pair. Its destructor removes them only when setup fully succeeded, so the constructor
 * cleans up its own failures. runInClient runs test code on a thread moved into the client
 * namespace. CResponder starts the responder script, learns its port from a READY line, then
 * collects senders from FROM lines. freeUdpPort asks the kernel for a loopback UDP port.
 */
#include "DiscoveryTestSupport.h"

#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

namespace discoverytest {

// Both client addresses go on the one client veth end with a /24 mask, in the same subnet as the
// responder address.
const std::vector<std::string> CNetNamespaces::kClientAddresses = {"10.77.0.1", "10.77.0.2"};
const std::string CNetNamespaces::kResponderAddress = "10.77.0.100";

namespace {

// Numbers the namespace pairs made by this process, so several objects in one test program get
// distinct names; atomic so that concurrent constructors never share a number.
std::atomic<int> g_serial{0};

// Namespaces left by a test program that died before it could remove them ("zux2d" + side +
// pid + "_" + serial).
void removeStaleNamespaces()
{
    QByteArray out;
    // If ip itself fails, the cleanup is skipped without any report.
    if (zux2test::runProgram("ip", {"netns", "list"}, &out, 15000) != 0)
        return;
    for (const QByteArray& line : out.split('\n')) {
        const QByteArray name = line.trimmed().split(' ').value(0);
        if (!name.startsWith("zux2dc") && !name.startsWith("zux2dr"))
            continue;
        // Takes the pid between the six-character prefix and the underscore. For example,
        // "zux2dc1234_2" has '_' at index 10, so mid(6, 4) gives "1234".
        const int pid = name.mid(6, name.indexOf('_') - 6).toInt();
        // Signal 0 only probes the process. ESRCH means the owner is gone, so its namespace is
        // deleted. A live owner's namespaces, or a pid that parses to 0, are left alone.
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
            zux2test::runProgram("ip", {"netns", "del", QString::fromLatin1(name)}, nullptr, 15000);
    }
}

} // namespace

// Runs ip with a 15 s limit. On a non-zero result it stores the command line and ip's trimmed
// output in m_error, replacing any earlier reason.
bool CNetNamespaces::ip(const QStringList& args)
{
    QByteArray out;
    if (zux2test::runProgram("ip", args, &out, 15000) == 0)
        return true;
    m_error = "ip " + args.join(' ').toStdString() + ": " + out.trimmed().toStdString();
    return false;
}

CNetNamespaces::CNetNamespaces()
{
    // Without root the object stays not ok with a reason, and nothing is created.
    if (::geteuid() != 0) {
        m_error = "network namespaces need root";
        return;
    }
    if (!zux2test::haveProgram("ip")) {
        m_error = "iproute2 (ip) is not installed";
        return;
    }
    removeStaleNamespaces();
    const int n = ++g_serial;
    // For example, pid 1234 and serial 2 give "1234_2", naming the namespaces zux2dc1234_2 and
    // zux2dr1234_2 and the interfaces zc1234_2 and zr1234_2.
    const std::string tag = std::to_string(::getpid()) + "_" + std::to_string(n);
    m_client = "zux2dc" + tag;
    m_responder = "zux2dr" + tag;
    const QString c = QString::fromStdString(m_client), r = QString::fromStdString(m_responder);
    const QString vc = QString::fromStdString("zc" + tag), vr = QString::fromStdString("zr" + tag);
    if (!ip({"netns", "add", c}))
        return;
    // The first namespace is deleted here because the destructor does nothing while m_ok is false.
    if (!ip({"netns", "add", r})) {
        ip({"netns", "del", c});
        return;
    }
    // The pair is made inside the client namespace and its peer moved straight to the responder
    // one, so no interface ever appears on the host.
    bool ok = ip({"-n", c, "link", "add", vc, "type", "veth", "peer", "name", vr, "netns", r});
    // Each step runs only while every earlier one succeeded, so m_error keeps the first failure's
    // reason.
    for (const std::string& a : kClientAddresses)
        ok = ok && ip({"-n", c, "addr", "add", QString::fromStdString(a) + "/24", "dev", vc});
    ok = ok &&
         ip({"-n", r, "addr", "add", QString::fromStdString(kResponderAddress) + "/24", "dev", vr});
    ok = ok && ip({"-n", c, "link", "set", "lo", "up"}) &&
         ip({"-n", r, "link", "set", "lo", "up"}) && ip({"-n", c, "link", "set", vc, "up"}) &&
         ip({"-n", r, "link", "set", vr, "up"});
    // Like most hosts the client has a default route; a limited broadcast from a socket tied to
    // no interface leaves by it.
    ok = ok &&
         ip({"-n", c, "route", "add", "default", "via", QString::fromStdString(kResponderAddress)});
    // Wait for the carrier, or the first datagrams would be dropped.
    for (int i = 0; ok && i < 100; ++i) {
        // Polls up to 100 times at 50 ms (about 5 s) for LOWER_UP on the client end.
        QByteArray out;
        zux2test::runProgram("ip", {"-n", c, "-o", "link", "show", vc}, &out, 15000);
        if (out.contains("LOWER_UP")) {
            m_ok = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // This reason is set only when no ip command failed, so an earlier failure's message is kept.
    if (ok && !m_ok)
        m_error = "the veth pair did not come up";
    if (!m_ok) {
        ip({"netns", "del", c});
        ip({"netns", "del", r});
    }
}

CNetNamespaces::~CNetNamespaces()
{
    if (!m_ok)
        return;
    ip({"netns", "del", QString::fromStdString(m_client)});
    ip({"netns", "del", QString::fromStdString(m_responder)});
}

bool CNetNamespaces::runInClient(const std::function<void()>& body)
{
    bool entered = false;
    std::thread t([&] {
        // ip netns add keeps each named namespace under /var/run/netns; opening that file gives
        // the handle that setns needs.
        const int fd = ::open(("/var/run/netns/" + m_client).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        // setns moves only this new thread, so the calling thread stays in its own namespace.
        entered = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        if (entered)
            body();
    });
    t.join();
    return entered;
}

bool CResponder::start(const QStringList& args, const std::string& netns)
{
    const QString script = zux2test::sourcePath("tests/sim/discovery/discovery_responder.py");
    m_process = std::make_unique<QProcess>();
    // The script's stderr goes straight to the test's own, while stdout is kept for READY and FROM
    // lines.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (netns.empty())
        m_process->start(QStringLiteral(ZUX2_PYTHON), QStringList{script} + args);
    else
        m_process->start("ip", QStringList{"netns", "exec", QString::fromStdString(netns),
                                           QStringLiteral(ZUX2_PYTHON), script} +
                                   args);
    if (!m_process->waitForStarted(15000))
        return false;
    // Up to 150 reads of up to 100 ms each, about 15 s. If the process exits first, readLines
    // returns at once and the port stays 0.
    for (int i = 0; i < 150 && m_port == 0; ++i)
        readLines(100);
    return m_port != 0;
}

CResponder::~CResponder()
{
    if (!m_process)
        return;
    // Stdin is closed first and the script gets 5 s to end; only then is it killed.
    m_process->closeWriteChannel();
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

// Waits up to waitMs, appends stdout, and consumes only complete lines; a partial line waits in
// m_pending. For example, "READY 40001\nFROM 1" sets the port to 40001 and keeps "FROM 1".
void CResponder::readLines(int waitMs)
{
    if (m_process->state() == QProcess::NotRunning)
        return;
    m_process->waitForReadyRead(waitMs);
    m_pending += m_process->readAllStandardOutput();
    int end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QList<QByteArray> words = m_pending.left(end).trimmed().split(' ');
        m_pending.remove(0, end + 1);
        // Other lines, and lines with fewer than two words, are dropped.
        if (words.size() >= 2 && words[0] == "READY")
            m_port = words[1].toInt();
        else if (words.size() >= 2 && words[0] == "FROM")
            m_senders.push_back(words[1].toStdString());
    }
}

std::vector<std::string> CResponder::senders(std::size_t count, std::chrono::milliseconds wait)
{
    const auto until = std::chrono::steady_clock::now() + wait;
    // This first non-blocking read means a count already reached returns without waiting.
    readLines(0);
    while (m_senders.size() < count && std::chrono::steady_clock::now() < until)
        readLines(50);
    return m_senders;
}

int freeUdpPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

} // namespace discoverytest
