/*
 * Drives the vault through its states: keys loaded, unlocked, expired, locked and signed out.
 * VaultSetup joins a vault to a fake service whose answers the tests replace between calls, and
 * time comes either from an injected clock or from minutes shortened to milliseconds. Listeners
 * count the transitions, which shows when a lock really happened and when it was a repeat. Several
 * tests read values written on the vault's own threads, so they first wait for a future or an
 * atomic counter.
 */
#include "fixture.h"

#include "support/vault_core_access.h"

#include <fstream>

using namespace vtest;

TEST(VaultState, NewObjectStatusAndMinutes)
{
    double clock = 1000.0;
    CorVaultOptions o;
    // The clock reads a local variable, so assigning to it moves the vault's time without waiting.
    o.clock = [&] { return clock; };
    VaultSetup s(o);
    // Comparing the dumped text fixes the order of the fields as well as their values.
    EXPECT_EQ(s.vault->status().dump(),
              R"({"unlocked":false,"minutes_left":null,"unlock_minutes":60,"key_version":null,"enabled":null})");
    EXPECT_EQ(s.api.calls.size(), 0u);  // construction makes no call

    s.vault->unlock(kV1Key);
    EXPECT_EQ(s.vault->status()["key_version"], 1);
    // Seconds left are rounded up to minutes: 61 gives 2, and both 60 and 0.5 give 1. Past the end
    // the result stays at 0 instead of going negative.
    const std::pair<double, int> cases[] = {{61, 2}, {60, 1}, {0.5, 1}, {-3, 0}};
    for (auto [left, minutes] : cases) {
        clock = 1000.0 + 3600 - left;
        EXPECT_EQ(s.vault->minutes_left(), minutes) << left;
    }
    s.vault->lock();
}

TEST(VaultState, LoadKeysFailuresKeepEarlierKeys)
{
    VaultSetup s;
    s.vault->load_keys();
    ASSERT_TRUE(s.vault->keys());
    struct Case {
        std::optional<Json> answer;
        std::string problem;
    } cases[] = {{Json{{"status", 200}, {"result", Json::array()}}, "failed"},
                 {std::nullopt, "offline"},
                 {Json{{"status", 503}}, "busy"},
                 {Json{{"status", 403}, {"msg", "nope"}}, "failed"}};
    for (auto& c : cases) {
        s.api.handler = [&](const std::string&, const Params&) { return c.answer; };
        EXPECT_EQ(problem_of([&] { s.vault->load_keys(); }), c.problem);
        // Whatever the failure, the keys from the first load must still be there.
        EXPECT_EQ(s.vault->keys()->master_key_wrapped(), v1_wrapped());
    }
    s.api.handler = [](const std::string&, const Params&) { return Json{{"status", 403}, {"msg", "nope"}}; };
    EXPECT_EQ(error_of([&] { s.vault->load_keys(); }).detail(), "vault_keys: 403 nope");
}

TEST(VaultState, ChangedWrappedKeyLocksOnlyWhileUnlocked)
{
    VaultSetup s;
    int locks = 0;
    s.vault->add_lock_listener([&] { ++locks; });
    s.vault->unlock(kV1Key);
    // Loading the same wrapped key again leaves the vault open; only a different one locks it, as
    // below.
    s.vault->load_keys();
    EXPECT_TRUE(s.vault->is_unlocked());
    EXPECT_EQ(locks, 0);

    Json changed = v1_result();
    changed["master_key_wrapped"] = "other";
    s.api.set("vault/keys", ok(changed));
    s.vault->load_keys();
    EXPECT_FALSE(s.vault->is_unlocked());
    EXPECT_EQ(locks, 1);
    // The new keys are stored even though their arrival locked the vault.
    EXPECT_EQ(s.vault->keys()->master_key_wrapped(), "other");

    s.api.set("vault/keys", ok(v1_result()));
    s.vault->load_keys();  // locked: no lock, no listener
    EXPECT_EQ(locks, 1);
    EXPECT_EQ(s.vault->keys()->master_key_wrapped(), v1_wrapped());
}

TEST(Unlock, RefusalsAndHints)
{
    {
        VaultSetup s;
        auto e = error_of([&] { s.vault->unlock("Qm7x-T2pL-k9Vd-4Rs9"); });
        EXPECT_EQ(e.problem(), "wrong_key");
        EXPECT_FALSE(e.hint());  // a 16-character key on a version-1 account
        // The hint depends on the length without separators: 24 characters here against 16 above.
        // On a version-1 account only the longer form suggests a key of the newer kind.
        e = error_of([&] { s.vault->unlock("AbCd-EfGh JkMn-PqRs TuVw-XyZ9"); });
        EXPECT_EQ(e.hint(), "new_key_on_v1");
        EXPECT_EQ(problem_of([&] { s.vault->unlock(""); }), "wrong_key");
        EXPECT_FALSE(s.vault->is_unlocked());
    }
    {
        VaultSetup s({}, v2_result());
        // Spaces and line breaks separate groups just as dashes do, so both spellings count as 16
        // characters and get the same hint.
        for (std::string typed : {"Qm7x-T2pL-k9Vd-4Rs9", "Qm7x T2pL\nk9Vd 4Rs9"}) {
            auto e = error_of([&] { s.vault->unlock(typed); });
            EXPECT_EQ(e.problem(), "wrong_key");
            EXPECT_EQ(e.hint(), "old_key_on_v2");
        }
        s.vault->unlock(kV2Key);
        EXPECT_TRUE(s.vault->is_unlocked());
        s.vault->lock();
    }
    // The key typed is the right one in these cases and the cipher cases below, so the refusal can
    // only come from the changed field.
    for (auto change : std::vector<std::function<void(Json&)>>{[](Json& r) { r["enabled"] = false; },
                                                               [](Json& r) { r["master_key_wrapped"] = ""; }}) {
        Json r = v1_result();
        change(r);
        VaultSetup s({}, r);
        EXPECT_EQ(problem_of([&] { s.vault->unlock(kV1Key); }), "not_set_up");
    }
    for (std::string cipher : {"AES-256-GCM", "aes-128-cbc"}) {
        Json r = v1_result();
        r["file_cipher"] = cipher;
        VaultSetup s({}, r);
        auto e = error_of([&] { s.vault->unlock(kV1Key); });
        EXPECT_EQ(e.problem(), "update_app");
        EXPECT_EQ(e.detail(), cipher);
    }
}

TEST(Unlock, AgainRestartsTimeAndCallsUnlockListeners)
{
    double clock = 0;
    CorVaultOptions o;
    o.clock = [&] { return clock; };
    VaultSetup s(o, v1_result(5));
    int unlocks = 0, locks = 0;
    s.vault->add_unlock_listener([&] { ++unlocks; });
    s.vault->add_lock_listener([&] { ++locks; });
    s.vault->unlock(kV1Key);
    // Five minutes are 300 s; at 200 there are 100 s left, which round up to 2 minutes. The second
    // unlock counts a full five from here.
    clock = 200;
    EXPECT_EQ(s.vault->minutes_left(), 2);
    s.vault->unlock(kV1Key);
    EXPECT_EQ(s.vault->minutes_left(), 5);
    EXPECT_EQ(unlocks, 2);
    EXPECT_EQ(locks, 0);

    // A key replaced on the service: the unlock locks first, then opens.
    Json changed = v1_result(5);
    // One added space is enough to count as a replaced key, yet the same typed key still opens it.
    // That lets the test see a lock followed by an unlock within one call.
    changed["master_key_wrapped"] = v1_wrapped() + " ";
    s.api.set("vault/keys", ok(changed));
    EXPECT_EQ(problem_of([&] { s.vault->unlock(kV1Key); }), "(none)");
    EXPECT_EQ(locks, 1);
    EXPECT_EQ(unlocks, 3);
    EXPECT_TRUE(s.vault->is_unlocked());
    s.vault->lock();
}

TEST(Unlock, AsyncAndKeyFile)
{
    VaultSetup s;
    LogCapture logs;
    std::atomic<int> calls{0};
    std::string thread;
    // Starts as an error, so finding it empty later proves that the callback reported success.
    std::optional<CorVaultError> outcome = CorVaultError("unset");
    s.vault
        ->unlock_async(kV1Key,
                       [&](const std::optional<CorVaultError>& e) {
                           outcome = e;
                           thread = cor_vault::thread_name();
                           ++calls;
                       })
        .wait();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(outcome);
    EXPECT_EQ(thread, "CorVaultUnlock");
    s.vault->lock();

    // A refused key reaches the caller through the callback and is not thrown from wait.
    s.vault->unlock_async("wrong", [&](const std::optional<CorVaultError>& e) { outcome = e; }).wait();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->problem(), "wrong_key");
    s.vault->unlock_async("wrong", [](const std::optional<CorVaultError>&) { throw std::runtime_error("x"); }).wait();
    EXPECT_EQ(logs.count_starting("unlock callback failed"), 1);

    vt::TempDir dir;
    // The first line that is not blank is used, with its outer spaces removed; the second key line
    // is ignored. The temporary stream is destroyed at the end of the statement, so the text is on
    // disk before the file is read.
    std::ofstream(dir / "key.txt") << "\n   \n  " << kV1Key << "  \nsecond\n";
    s.vault->unlock_key_file(dir / "key.txt");
    EXPECT_TRUE(s.vault->is_unlocked());
    s.vault->lock();
    std::ofstream(dir / "big.txt") << std::string(4097, 'a');
    auto e = error_of([&] { s.vault->unlock_key_file(dir / "big.txt"); });
    EXPECT_EQ(e.problem(), "wrong_key");
    EXPECT_FALSE(e.hint());
    std::ofstream(dir / "blank.txt") << "\n \n";
    EXPECT_EQ(problem_of([&] { s.vault->unlock_key_file(dir / "blank.txt"); }), "wrong_key");
    // A file that cannot be found is a file system error and not a vault problem like the ones
    // above.
    EXPECT_THROW(s.vault->unlock_key_file(dir / "missing.txt"), std::filesystem::filesystem_error);
}

TEST(Expiry, TimerLocksUnlessHeld)
{
    LogCapture logs;
    CorVaultOptions o;
    // A minute lasts 50 ms here, so the one-minute vault expires almost at once and the real timer
    // thread can be tested.
    o.minute_seconds = 0.05;
    o.expiry_poll_seconds = 0.05;
    VaultSetup s(o, v1_result(1));
    std::atomic<int> locks{0};
    std::string lock_thread;
    s.vault->add_lock_listener([&] {
        // The name is stored before the atomic count goes up, so a test that has seen the count
        // may read the name.
        lock_thread = cor_vault::thread_name();
        ++locks;
    });
    s.vault->unlock(kV1Key);
    EXPECT_TRUE(eventually([&] { return locks == 1; }));
    EXPECT_EQ(lock_thread, "CorVaultExpiry");
    EXPECT_FALSE(s.vault->is_unlocked());
    EXPECT_EQ(logs.count_starting("vault locked"), 1);

    // Only the address matters: it identifies the holder. The hold is taken before the unlock and
    // still counts after it.
    int owner = 0;
    s.vault->hold(&owner);
    s.vault->unlock(kV1Key);
    // The time ends after 50 ms, which leaves about 150 ms of polls that must not lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // several polls past the end
    EXPECT_TRUE(s.vault->is_unlocked());
    EXPECT_EQ(s.vault->minutes_left(), 0);
    s.vault->release(&owner);  // minutes above 0: the next poll locks
    EXPECT_TRUE(eventually([&] { return locks == 2; }));
}

TEST(Expiry, ZeroMinutesLocksOnLastRelease)
{
    VaultSetup s({}, v1_result(0));
    int a = 0, b = 0, never = 0;
    s.vault->unlock(kV1Key);
    // Zero minutes means no countdown, so this is empty rather than 0; the vault stays open until
    // a release leaves no holder.
    EXPECT_FALSE(s.vault->minutes_left());
    s.vault->hold(&a);
    s.vault->hold(&a);
    s.vault->hold(&b);
    s.vault->release(&a);  // one release undoes both holds of a
    EXPECT_TRUE(s.vault->is_unlocked());
    s.vault->release(&b);
    EXPECT_FALSE(s.vault->is_unlocked());

    s.vault->unlock(kV1Key);
    // This address held nothing, but the release still finds the vault without holders and locks
    // it.
    s.vault->release(&never);
    EXPECT_FALSE(s.vault->is_unlocked());

    s.vault->unlock(kV1Key);
    s.vault->hold(&a);
    s.vault->debug_expire_now();  // held: keeps polling
    EXPECT_TRUE(s.vault->is_unlocked());
    // Signing out forgets the keys, the holds and the service's zero minutes, so the default of 60
    // shows until the next unlock loads the keys again.
    s.vault->sign_out();
    EXPECT_FALSE(s.vault->keys());
    EXPECT_EQ(s.vault->unlock_minutes(), 60);
    s.vault->unlock(kV1Key);
    s.vault->debug_expire_now();  // sign-out dropped the hold
    EXPECT_FALSE(s.vault->is_unlocked());
}

TEST(Locking, ListenersTempFilesAndOpenThings)
{
    LogCapture logs;
    VaultSetup s;
    std::vector<std::string> order;
    auto first = [&] { order.push_back("first"); };
    s.vault->add_lock_listener(first);
    // The same function added twice is called twice, which is why "first" appears two times below.
    s.vault->add_lock_listener(first);
    // Placed before "last" to show that a throwing listener is logged and does not stop the ones
    // after it.
    s.vault->add_lock_listener([&] { throw std::runtime_error("boom"); });
    auto removed = s.vault->add_lock_listener([&] { order.push_back("removed"); });
    s.vault->add_lock_listener([&] { order.push_back("last"); });
    s.vault->remove_lock_listener(removed);

    // Counts before it throws, so the shared count reaches 2 only if the failure of one object
    // does not keep the other from being told. Both plain members must be set before the object is
    // tracked.
    struct Thing : cor_vault::OpenThing {
        int* calls;
        bool fail;
        void on_lock() override
        {
            ++*calls;
            if (fail)
                throw std::runtime_error("x");
        }
    };
    int calls = 0;
    auto bad = std::make_shared<Thing>();
    bad->calls = &calls;
    bad->fail = true;
    auto good = std::make_shared<Thing>();
    good->calls = &calls;
    good->fail = false;

    s.vault->unlock(kV1Key);
    auto path = s.vault->new_temp_file("movie.mp4");
    std::ofstream(path) << "plain";
    CorVaultTestAccess::_track(*s.vault, bad);
    CorVaultTestAccess::_track(*s.vault, good);
    auto later = s.vault->new_temp_file("b");
    s.vault->lock();
    EXPECT_EQ(calls, 2);
    // The folder that held the file is gone too, not just the file.
    EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
    EXPECT_FALSE(std::filesystem::exists(s.vault->temp_dir()));
    EXPECT_EQ(s.vault->open_count(), 0u);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "first", "last"}));
    EXPECT_EQ(logs.count_starting("vault listener failed"), 1);
    EXPECT_EQ(logs.count_starting("vault locked"), 1);
    (void)later;

    // Locked already: no log, no listener, but the folder is wiped again.
    s.vault->new_temp_file("c");
    s.vault->lock();
    EXPECT_FALSE(std::filesystem::exists(s.vault->temp_dir()));
    // Still the three entries from the first lock, so no listener ran again.
    EXPECT_EQ(order.size(), 3u);
    EXPECT_EQ(logs.count_starting("vault locked"), 1);
}
