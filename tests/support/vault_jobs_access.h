#pragma once
// The Vault job router's private steps and hooks, for its tests.
#include "vault/vault_jobs.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

// What the router handed to the GUI thread (a check's answer) and what the GUI thread carried
// out: once both agree and no check runs, every answer has been taken.
struct GuiHandOvers {
    std::atomic<int> handed{0}, done{0};
    bool settled() const { return handed == done; }
};

struct VaultJobsTestAccess {
    static bool _server_upload(cor_vault_jobs::VaultJobs& j, const std::string& path, const std::string& remote_dir)
    {
        return j._server_upload(path, remote_dir);
    }
    static cor_vault_jobs::JobsController& ctl(cor_vault_jobs::VaultJobs& j) { return j._ctl; }
    // The folder checks still running.
    static std::size_t checks_running(const cor_vault_jobs::VaultJobs& j) { return j._threads.running(); }
    // Counts the router's hand-overs to the GUI thread in `c`, which outlives the router.
    static void count_hand_overs(cor_vault_jobs::VaultJobs& j, GuiHandOvers& c)
    {
        auto& gui = j._ctl.gui;
        gui = [to_gui = gui, &c](std::function<void()> fn) {
            ++c.handed;
            to_gui([fn = std::move(fn), &c] {
                fn();
                ++c.done;
            });
        };
    }
};
