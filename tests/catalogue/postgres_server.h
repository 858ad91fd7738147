// A throw-away PostgreSQL cluster on a free loopback port: made with initdb
// in a scratch directory, password authentication for the one user, started
// and stopped by the test. Run as root, the server runs as the postgres
// user (the server refuses root).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "tests/instruments/fixture.h"

class PostgresServer {
public:
    // Made and started; problem() says whether it is. Not durable: the
    // server does not wait for the disk (fsync off), as tests need; durable,
    // it does, as a lab's server would.
    explicit PostgresServer(bool durable = false);
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // Empty when the server runs; else why not (no server programs installed...).
    const std::string& problem() const { return problem_; }
    void stop();
    bool start();
    // The connection text for the user with this password.
    std::string target(const std::string& password) const;
    int port() const { return port_; }
    static constexpr const char* USER = "tarvolen";
    static constexpr const char* PASSWORD = "s3cret-pw";

private:
    TempDir scratch_;
    std::string bin_, data_;
    int port_ = 0;
    pid_t pid_ = -1;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool switchUser_ = false;
    std::string problem_;
    std::function<pid_t()> spawnServer_;
};
