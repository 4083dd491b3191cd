// One CID per sender configuration for the life of the installation: what the file holds, a stored
// file honoured, a broken or missing one mended, a folder that cannot be written, and the senders.

#include "core/app_paths.h"
#include "core/json_text.h"
#include "dmx/sacn/e131_cid.h"
#include "dmx/sacn/sacn_sender.h"
#include "dmx/sacn/source_cids.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace {

namespace sacn = bl::dmx::sacn;
using bl::json::Value;
using bl::test::read_file;
using bl::test::TempDir;
using bl::test::write_file;

// Parses the file anew on each call, so the tests compare what is on disk and not what the process
// remembers.
Value stored(const std::filesystem::path& file) { return Value::parse(read_file(file)); }

TEST(SacnSourceCids, EachConfigurationKeepsItsOwnCidInTheFile)
{
    TempDir dir;
    const auto file = dir / "cids.json";
    const auto multicast = sacn::persistent_source_cid("multicast|", file);
    const auto unicast = sacn::persistent_source_cid("unicast|10.0.0.2", file);
    EXPECT_NE(multicast, unicast);
    EXPECT_EQ(sacn::persistent_source_cid("multicast|", file), multicast);
    // The high four bits of octet 6 hold the UUID version: 0x40 >> 4 is 4.
    EXPECT_EQ(multicast[6] >> 4, 4) << "a version 4 UUID";
    const Value doc = stored(file);
    EXPECT_EQ(doc["cids"]["multicast|"], bl::e131::cid_text(multicast));
    EXPECT_EQ(doc["cids"]["unicast|10.0.0.2"], bl::e131::cid_text(unicast));
    // No temporary file may stay beside the finished one.
    EXPECT_FALSE(std::filesystem::exists(dir / "cids.json.tmp"));

    // The key: addressing only; bind address and priority may change under the same source.
    EXPECT_EQ(sacn::source_cid_key(sacn::SacnConfig("10.0.0.1", "unicast", "10.0.0.2", 50)),
              sacn::source_cid_key(sacn::SacnConfig("192.168.0.4", "unicast", "10.0.0.2", 120)));
    EXPECT_NE(sacn::source_cid_key(sacn::SacnConfig("10.0.0.1", "unicast", "10.0.0.2")),
              sacn::source_cid_key(sacn::SacnConfig("10.0.0.1", "unicast", "10.0.0.3")));
}

TEST(SacnSourceCids, AStoredCidIsTakenAsItIs)
{
    TempDir dir;
    const auto file = dir / "cids.json";
    // The mixed-case text must be accepted, and it comes back in lower case.
    write_file(file, R"({"version": 1, "cids": {"unicast|10.0.0.9": "0A1B2C3D-4e5f-4061-8293-a4b5c6d7e8f9"}})");
    const auto cid = sacn::persistent_source_cid("unicast|10.0.0.9", file);
    EXPECT_EQ(bl::e131::cid_text(cid), "0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9");
    // A key the file lacks forces a rewrite, which must carry the existing entry along.
    sacn::persistent_source_cid("multicast|", file);
    EXPECT_EQ(stored(file)["cids"]["unicast|10.0.0.9"], "0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9") << "kept on rewrite";
}

TEST(SacnSourceCids, ABrokenFileGivesNewCidsAndIsRewritten)
{
    // Four kinds of damage: text that is not JSON, a list where an object belongs, an entry that
    // is no UUID, and an empty file.
    const char* broken[] = {"{not json", R"({"cids": ["x"]})", R"({"cids": {"multicast|": "0a1b-not-a-uuid"}})", ""};
    for (const char* text : broken) {
        // A new folder each round keeps one case from supplying the CID of the next.
        TempDir dir;
        const auto file = dir / "cids.json";
        write_file(file, text);
        bl::test::LogCapture logs;
        const auto cid = sacn::persistent_source_cid("multicast|", file);
        // The returned CID must also be the stored one, or the next start would come up as a
        // different source.
        EXPECT_EQ(stored(file)["cids"]["multicast|"], bl::e131::cid_text(cid)) << text;
        EXPECT_TRUE(logs.messages(bl::log::Level::Warning, "dmx.sacn").empty()) << text;
    }
}

TEST(SacnSourceCids, AFileThatCannotBeWrittenStillGivesOneCidPerConfiguration)
{
    TempDir dir;
    // The folder "missing" is not created, so storing fails.
    const auto file = dir / "missing" / "cids.json";
    bl::test::LogCapture logs;
    const auto cid = sacn::persistent_source_cid("multicast|", file);
    // With no file to read back, the same answer can only come from memory within the process.
    EXPECT_EQ(sacn::persistent_source_cid("multicast|", file), cid);
    EXPECT_NE(sacn::persistent_source_cid("unicast|10.0.0.2", file), cid);
    // Three calls with two keys have failed to store by now, yet only one message is allowed.
    EXPECT_EQ(logs.matching("sACN: cannot store source CIDs in").size(), 1u) << "said once";
}

// A restart of the senders (every network edit) brings them back as the same sources.
TEST(SacnSourceCids, SendersOfOneConfigurationKeepTheirCidAcrossRestarts)
{
    if (!bl::test::in_private_network_namespace())
        GTEST_SKIP() << "needs a private network namespace (scripts/test runs ctest in one)";
    std::optional<sacn::CidTuple> first;
    {
        // The block destroys this sender before the next one is built, which makes it a restart.
        sacn::SacnSender sender(sacn::SacnConfig("127.0.0.1", "unicast", "127.0.0.2", 100));
        first = sender.get_source_cid();
        ASSERT_TRUE(first);
    }
    // The priority changes from 100 to 150 but is not part of the key, so the CID must stay.
    sacn::SacnSender again(sacn::SacnConfig("127.0.0.1", "unicast", "127.0.0.2", 150));
    EXPECT_EQ(again.get_source_cid(), first);
    // Another destination is another key and therefore another source.
    sacn::SacnSender other(sacn::SacnConfig("127.0.0.1", "unicast", "127.0.0.3", 100));
    EXPECT_NE(other.get_source_cid(), first);
    const Value doc = stored(bl::app_paths::get_runtime_state_dir() / "sacn_source_cids.json");
    EXPECT_EQ(doc["cids"].size(), 2u);
}

}  // namespace
