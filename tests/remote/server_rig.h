/*
 * The constructor connects to the server's move, rise and log signals before start() opens the
 * port, so nothing emitted from then on is missed. The handlers append to the records under one
 * mutex and the getters return copies taken under the same mutex, so a test can read while the
 * server works. start() has to run before a client connects, because it picks the port that
 * clients use.
 */
#pragma once

// A remote tracker server listening on a free loopback port with a tracker list the test sets,
// and a thread-safe record of the moves and rises it relays, and of their order.

#include "remote/server.h"
#include "support/free_port.h"

#include <QObject>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace bl::test {

struct RelayedMove {
    std::string client_id;
    std::string tracker;
    double nx = 0;
    double ny = 0;
};

class ServerRig {
public:
    // The server asks for its trackers through names() on each callback, so set_names() takes
    // effect at the next call without a restart.
    explicit ServerRig(remote::ServerLimits limits = {}, std::vector<std::string> names = {"A", "B", "C"})
        : names_(std::move(names)), server([this] { return this->names(); }, nullptr, limits)
    {
        // A direct connection runs the handler inside the emit, in whichever thread emits. The
        // event is on record when the emit returns, and lock_ guards it against a reader in
        // another thread.
        QObject::connect(
            &server, &remote::RemoteTrackerServer::tracker_move_received, &server,
            [this](const QString& id, const QString& t, double x, double y) {
                std::lock_guard g(lock_);
                moves_.push_back({id.toStdString(), t.toStdString(), x, y});
                order_ += 'm';
            },
            Qt::DirectConnection);
        QObject::connect(
            &server, &remote::RemoteTrackerServer::tracker_rise_received, &server,
            [this](const QString&, const QString& t, int d) {
                std::lock_guard g(lock_);
                rises_.push_back({t.toStdString(), d});
                order_ += 'r';
            },
            Qt::DirectConnection);
        QObject::connect(
            &server, &remote::RemoteTrackerServer::log, &server,
            [this](const QString& line) {
                std::lock_guard g(lock_);
                log_.push_back(line.toStdString());
            },
            Qt::DirectConnection);
    }

    bool start()
    {
        port = free_tcp_port();
        return server.start("127.0.0.1", json::Value(port));
    }

    std::vector<std::string> names() const
    {
        std::lock_guard g(lock_);
        return names_;
    }
    void set_names(std::vector<std::string> names)
    {
        std::lock_guard g(lock_);
        names_ = std::move(names);
    }
    std::vector<RelayedMove> moves() const
    {
        std::lock_guard g(lock_);
        return moves_;
    }
    std::vector<std::pair<std::string, int>> rises() const
    {
        std::lock_guard g(lock_);
        return rises_;
    }
    // One letter per relayed event, as emitted: 'm' a move, 'r' a rise.
    std::string order() const
    {
        std::lock_guard g(lock_);
        return order_;
    }
    bool logged(const std::string& line) const
    {
        std::lock_guard g(lock_);
        for (const auto& l : log_)
            if (l == line)
                return true;
        return false;
    }
    // rfind with position 0 can match only at the start of the line, for lines whose tail, such as
    // a port, the test can't know.
    bool logged_starting(const std::string& prefix) const
    {
        std::lock_guard g(lock_);
        for (const auto& l : log_)
            if (l.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    int client_count() const
    {
        const std::size_t before = server.client_count();
        const auto n = static_cast<int>(server.diagnostics()["client_count"].get<std::int64_t>());
        // The count alone is the diagnostics' count, while no client comes or goes between the two.
        if (server.client_count() == before)
            EXPECT_EQ(before, static_cast<std::size_t>(n));
        return n;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> names_;
    std::vector<RelayedMove> moves_;
    std::vector<std::pair<std::string, int>> rises_;
    std::string order_;
    std::vector<std::string> log_;

public:
    // Declared after the lock and the records, so it is built after them and destroyed before
    // them: its callback and handlers use those members.
    remote::RemoteTrackerServer server;
    int port = 0;
};

}  // namespace bl::test
