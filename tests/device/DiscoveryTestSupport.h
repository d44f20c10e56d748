#pragma once

// Helpers of the discovery tests: throw-away network namespaces, so that no broadcast ever
// reaches the machine's real network, and the discovery responder process.

#include <QProcess>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace discoverytest {

constexpr std::chrono::seconds kWait{15};        // upper bound for anything that should happen
constexpr std::chrono::milliseconds kQuiet{300}; // how long "nothing more arrives" is watched

// Two fresh network namespaces joined by a veth pair: the client side holds kClientAddresses
// on one interface (plus loopback), the responder side kResponderAddress. Both are deleted with
// the object. ok() is false (with a reason) when they cannot be made, e.g. without root.
class CNetNamespaces
{
public:
    static const std::vector<std::string> kClientAddresses;
    static const std::string kResponderAddress;

    CNetNamespaces();
    ~CNetNamespaces();
    CNetNamespaces(const CNetNamespaces&) = delete;
    CNetNamespaces& operator=(const CNetNamespaces&) = delete;

    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }
    const std::string& responderNamespace() const { return m_responder; }
    const std::string& clientNamespace() const { return m_client; }

    // Runs body on a new thread that has entered the client namespace (threads it starts stay
    // there too) and waits for it. False when the namespace could not be entered.
    bool runInClient(const std::function<void()>& body);

private:
    bool ip(const QStringList& args);
    std::string m_client, m_responder;
    bool m_ok = false;
    std::string m_error;
};

// tests/sim/discovery/discovery_responder.py, run in a namespace (or on the host for loopback).
class CResponder
{
public:
    // False when it did not come up; args are the responder's own arguments.
    bool start(const QStringList& args, const std::string& netns = {});
    ~CResponder();
    int port() const { return m_port; }
    // The senders ("ip") of every datagram received so far; waits until at least `count` have
    // arrived or `wait` has passed.
    std::vector<std::string> senders(std::size_t count, std::chrono::milliseconds wait);

private:
    void readLines(int waitMs);
    std::unique_ptr<QProcess> m_process;
    QByteArray m_pending;
    std::vector<std::string> m_senders;
    int m_port = 0;
};

// A UDP port that was free a moment ago on 127.0.0.1.
int freeUdpPort();

} // namespace discoverytest
