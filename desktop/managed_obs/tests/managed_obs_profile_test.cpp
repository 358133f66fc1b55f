/*
 * Exercises writing the portable OBS profile and reading back the obs-websocket connection it sets
 * up. write_portable_profile lays down a fixed tree of INI and JSON files under a root, with
 * owner-only modes and a fresh random password. read_managed_connection reads either the plugin's
 * config.json or OBS 29's global.ini, checking parse, port, credentials and enablement in that
 * order, each with its own message. add_obs29_compatibility needs an existing profile, since it
 * copies the connection into global.ini. Helpers from temp_folder.hpp make scratch folders, set
 * the umask and read file modes.
 */
#include "managed_obs_profile.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "managed_obs_manifest.hpp"
#include "temp_folder.hpp"

namespace veltrano {
namespace {

namespace fs = std::filesystem;

using test_support::mode_of;
using test_support::read_text;
using test_support::ScopedUmask;
using test_support::TempFolder;
using test_support::write_text;

// Returned when authentication or the server is not switched on, from either file format.
constexpr std::string_view disabled =
    "Managed OBS authentication or its server was disabled. Restore its managed configuration "
    "before reconnecting.";

// The config.json location relative to the runtime root, kept as a path so it joins with /.
const fs::path config_json = fs::path(websocket_config_path);

TEST(ManagedObsProfile, WritesEveryFileByteForByte) {
    ScopedUmask open_umask(0);
    TempFolder folder("veltrano-profile");
    const fs::path root = folder / "runtime";
    ASSERT_TRUE(write_portable_profile(root, 4455));

    const fs::path config = root / "config/obs-studio";
    EXPECT_EQ(read_text(config / "global.ini"),
              "[General]\nLastVersion=486539266\nEnableAutoUpdates=false\n");
    EXPECT_EQ(read_text(config / "global.ini").size(), 56U);
    const std::string user = read_text(config / "user.ini");
    EXPECT_EQ(user.size(), 252U);
    EXPECT_EQ(user,
              "[General]\nFirstRun=true\nLanguage=en-US\n[Basic]\nProfile=Veltrano\n"
              "ProfileDir=Zivar\nSceneCollection=Veltrano\nSceneCollectionFile=Zivar\n"
              "[BasicWindow]\nSysTrayEnabled=true\nSysTrayWhenStarted=true\n"
              "WarnBeforeStartingStream=false\nWarnBeforeStoppingStream=false\n");
    const std::string recordings = (root / "recordings").string();
    const std::string basic = read_text(config / "basic/profiles/Zivar/basic.ini");
    // Everything but the recordings path is fixed text, so the size is a constant plus that path's
    // length.
    EXPECT_EQ(basic.size(), 306U + recordings.size());
    EXPECT_EQ(basic,
              "[General]\nName=Veltrano\n[Video]\nBaseCX=1280\nBaseCY=720\nOutputCX=1280\n"
              "OutputCY=720\nFPSType=0\nFPSCommon=30\n[Output]\nMode=Simple\n[SimpleOutput]\n"
              "StreamEncoder=x264\nVBitrate=2500\nABitrate=160\nPreset=veryfast\n"
              "RecQuality=Small\nRecEncoder=x264\nRecFormat2=mkv\nFilePath=" +
                  recordings + "\n[Audio]\nSampleRate=48000\nChannelSetup=Stereo\n");
    // The JSON files are compact, with keys in byte order; in the scene file, uppercase
    // AuxAudioDevice1 sorts before the lowercase keys.
    EXPECT_EQ(read_text(config / "basic/profiles/Zivar/service.json"),
              R"({"settings":{"key":"","server":"","use_auth":false},"type":"rtmp_custom"})");
    EXPECT_EQ(read_text(config / "basic/scenes/Zivar.json"),
              R"({"AuxAudioDevice1":{"id":"pulse_input_capture","muted":true,"name":"Microphone",)"
              R"("settings":{"device_id":"default"}},"current_program_scene":"Zivar",)"
              R"("current_scene":"Zivar","name":"Veltrano","scene_order":[{"name":"Zivar"}],)"
              R"("sources":[{"id":"scene","name":"Zivar","settings":{"items":[]}}]})");
    EXPECT_TRUE(fs::exists(root / "portable_mode.txt"));
    // The portable marker is created empty.
    EXPECT_EQ(fs::file_size(root / "portable_mode.txt"), 0U);

    const std::string websocket = read_text(root / config_json);
    // The password is random, so it is read back and spliced into the expected text rather than
    // written out.
    auto connection = read_managed_connection(root, WebsocketSettingsFile::config_json);
    ASSERT_TRUE(connection) << connection.error();
    EXPECT_EQ(websocket, R"({"alerts_enabled":false,"auth_required":true,"first_load":false,)"
                         R"("server_enabled":true,"server_password":")" +
                             connection->password + R"(","server_port":4455})");
    EXPECT_EQ(connection->port, 4455);
    // Two version-4 UUIDs without hyphens.
    const std::string& password = connection->password;
    // Without hyphens, a UUID's version nibble sits at index 12 and its variant nibble (8, 9, a or
    // b) at 16. The second UUID starts at 32, which gives 44 and 48.
    ASSERT_EQ(password.size(), 64U);
    EXPECT_EQ(password.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(password[12], '4');
    EXPECT_EQ(password[44], '4');
    EXPECT_NE(std::string_view("89ab").find(password[16]), std::string_view::npos);
    EXPECT_NE(std::string_view("89ab").find(password[48]), std::string_view::npos);
}

TEST(ManagedObsProfile, FoldersArePrivateAndFilesOwnerOnlyWhateverTheUmask) {
    // A wide-open umask and the common 022 must give the same modes, so the modes cannot depend on
    // the umask.
    for (const mode_t mask : {0000, 0022}) {
        ScopedUmask scoped(mask);
        TempFolder folder("veltrano-profile");
        const fs::path root = folder / "runtime";
        ASSERT_TRUE(write_portable_profile(root, 1));
        const fs::path config = root / "config/obs-studio";
        // Every folder the writer creates, including the empty recordings folder, must be 0700.
        for (const fs::path& path :
             {root, root / "config", config, config / "basic", config / "basic/profiles",
              config / "basic/profiles/Zivar", config / "basic/scenes", config / "plugin_config",
              config / "plugin_config/obs-websocket", root / "recordings"})
            EXPECT_EQ(mode_of(path), 0700) << path;
        // Every file, the empty portable marker included, must be 0600.
        for (const fs::path& path :
             {root / config_json, root / "portable_mode.txt", config / "global.ini",
              config / "user.ini", config / "basic/profiles/Zivar/basic.ini",
              config / "basic/profiles/Zivar/service.json", config / "basic/scenes/Zivar.json"})
            EXPECT_EQ(mode_of(path), 0600) << path;
    }
}

TEST(ManagedObsProfile, ASecondWriteReplacesEveryFileWithANewPassword) {
    TempFolder folder("veltrano-profile");
    ASSERT_TRUE(write_portable_profile(folder.path(), 4455));
    auto first = read_managed_connection(folder.path(), WebsocketSettingsFile::config_json);
    // Loosening the mode and bloating user.ini means the second write must truncate the file and
    // restore 0600, not append to it or keep the old bits.
    fs::permissions(folder / "config/obs-studio/user.ini", fs::perms(0644));
    write_text(folder / "config/obs-studio/user.ini", std::string(1000, 'x'));
    ASSERT_TRUE(write_portable_profile(folder.path(), 4456));
    auto second = read_managed_connection(folder.path(), WebsocketSettingsFile::config_json);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->password, second->password);
    EXPECT_EQ(second->port, 4456);
    // 252 bytes is the fixed user.ini length checked in the first test.
    EXPECT_EQ(fs::file_size(folder / "config/obs-studio/user.ini"), 252U);
    EXPECT_EQ(mode_of(folder / "config/obs-studio/user.ini"), 0600);
}

TEST(ManagedObsProfile, RecordingsPathKeepsItsNameInUtf8) {
    TempFolder folder("veltrano-profile");
    const fs::path root = folder / "Zoë Ångström";
    ASSERT_TRUE(write_portable_profile(root, 4455));
    const std::string basic = read_text(root / "config/obs-studio/basic/profiles/Zivar/basic.ini");
    // A non-ASCII folder name must reach basic.ini's FilePath unchanged, as UTF-8.
    EXPECT_NE(basic.find("\nFilePath=" + folder.path().string() + "/Zoë Ångström/recordings\n"),
              std::string::npos)
        << basic;
    // A name that is not UTF-8 is written with the replacement character.
    EXPECT_EQ(profile_path_text("/data/a\xff"
                                "b/recordings"),
              "/data/a\xEF\xBF\xBD"
              "b/recordings");
}

TEST(ManagedObsProfile, AFailedWriteGivesTheSystemsMessage) {
    TempFolder folder("veltrano-profile");
    write_text(folder / "file", "in the way");
    // The root is a regular file, so creating folders under it fails; the error is the system's
    // text followed by its errno.
    auto written = write_portable_profile(folder / "file", 4455);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Not a directory (os error 20)");
}

TEST(ManagedObsProfile, TheObs29StepAppendsTheSameSettingsToGlobalIni) {
    TempFolder folder("veltrano-profile");
    ASSERT_TRUE(write_portable_profile(folder.path(), 40123));
    auto connection = read_managed_connection(folder.path(), WebsocketSettingsFile::config_json);
    ASSERT_TRUE(connection);
    // After the original three lines, the step appends FirstRun, Language, an [OBSWebSocket]
    // section with the connection, and the [Basic] and [BasicWindow] lines of user.ini.
    ASSERT_TRUE(add_obs29_compatibility(folder.path()));
    // The managed OBS 29 reads them back from there.
    EXPECT_EQ(read_managed_connection(folder.path()), connection);
    EXPECT_EQ(read_text(folder / "config/obs-studio/global.ini"),
              "[General]\nLastVersion=486539266\nEnableAutoUpdates=false\n"
              "FirstRun=true\nLanguage=en-US\n"
              "[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\nServerPort=40123\n"
              "AlertsEnabled=false\nAuthRequired=true\nServerPassword=" +
                  connection->password +
                  "\n[Basic]\nProfile=Veltrano\nProfileDir=Zivar\nSceneCollection=Veltrano\n"
                  "SceneCollectionFile=Zivar\n[BasicWindow]\nSysTrayEnabled=true\n"
                  "SysTrayWhenStarted=true\nWarnBeforeStartingStream=false\n"
                  "WarnBeforeStoppingStream=false\n");
    // Rewriting global.ini must keep it owner-only.
    EXPECT_EQ(mode_of(folder / "config/obs-studio/global.ini"), 0600);
    // The step reads its settings from config.json: without it, it fails.
    TempFolder empty("veltrano-profile");
    auto failed = add_obs29_compatibility(empty.path());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Cannot read the managed OBS connection settings.");
}

TEST(ManagedObsConnection, ChecksTheSettingsInOrder) {
    // 32 bytes is the shortest password accepted; 31 is refused below.
    const std::string pw32(32, 'p');
    const std::string pw = "\"" + pw32 + "\"";
    // Builds a config.json object from raw JSON fragments. An empty port or password leaves that
    // key out, and the default flags turn authentication and the server on.
    auto doc = [](const std::string& port, const std::string& password,
                  const std::string& flags = R"("auth_required":true,"server_enabled":true)") {
        std::string text = "{" + flags;
        if (!port.empty())
            text += ",\"server_port\":" + port;
        if (!password.empty())
            text += ",\"server_password\":" + password;
        return text + "}";
    };
    struct Row {
        std::string text;
        std::string error;  // empty: accepted
        std::uint16_t port = 0;
    };
    // A document that fails to parse is invalid. Next the port must be a JSON integer in 1..65535,
    // checked even when the password and auth are also wrong; a non-object like [4455] fails here.
    // Then the password must be a string of at least 32 bytes of any value, 0x7F included. Only
    // then must auth_required and server_enabled both be literally true, so missing, null or the
    // string "true" count as disabled.
    const std::vector<Row> rows{
        {doc("4455", pw), "", 4455},
        {doc("1", pw), "", 1},
        {doc("65535", pw), "", 65535},
        {doc("4455", "\"" + std::string(32, '\x7f') + "\""), "", 4455},
        {" \n" + doc("4455", pw) + "\n\t ", "", 4455},
        {doc("0", pw), "Invalid managed OBS port."},
        {doc("65536", pw), "Invalid managed OBS port."},
        {doc("4455.0", pw), "Invalid managed OBS port."},
        {doc("\"4455\"", pw), "Invalid managed OBS port."},
        {doc("-1", pw), "Invalid managed OBS port."},
        {doc("", pw), "Invalid managed OBS port."},
        {"[4455]", "Invalid managed OBS port."},
        {doc("0", "\"short\"", R"("auth_required":false)"), "Invalid managed OBS port."},
        {doc("4455", "\"" + std::string(31, 'p') + "\""), "Invalid managed OBS credentials."},
        {doc("4455", "12345678901234567890123456789012345"), "Invalid managed OBS credentials."},
        {doc("4455", ""), "Invalid managed OBS credentials."},
        {doc("4455", "\"short\"", R"("auth_required":false)"), "Invalid managed OBS credentials."},
        {doc("4455", pw, R"("auth_required":false,"server_enabled":true)"), std::string(disabled)},
        {doc("4455", pw, R"("auth_required":true)"), std::string(disabled)},
        {doc("4455", pw, R"("auth_required":true,"server_enabled":null)"), std::string(disabled)},
        {doc("4455", pw, R"("auth_required":"true","server_enabled":true)"), std::string(disabled)},
        {doc("4455", pw) + " x", "Managed OBS connection settings are invalid."},
        {"{\"server_port\":", "Managed OBS connection settings are invalid."},
        {"", "Managed OBS connection settings are invalid."},
    };
    TempFolder folder("veltrano-connection");
    // The plugin folder is made once, and each row overwrites config.json inside it.
    fs::create_directories((folder / "config/obs-studio/plugin_config/obs-websocket").c_str());
    for (const Row& row : rows) {
        write_text(folder.path() / config_json, row.text);
        auto connection =
            read_managed_connection(folder.path(), WebsocketSettingsFile::config_json);
        if (row.error.empty()) {
            ASSERT_TRUE(connection) << row.text << ": " << connection.error();
            EXPECT_EQ(connection->port, row.port) << row.text;
            EXPECT_EQ(connection->password.size(), 32U) << row.text;
        } else {
            ASSERT_FALSE(connection) << row.text;
            EXPECT_EQ(connection.error(), row.error) << row.text;
        }
    }
    EXPECT_EQ(disabled.size(), 109U);
}

// The files Debian's OBS 29 wrote (see fixtures/obs29), each beside the
// config.json the profile was written with, which OBS 29 never reads.
TEST(ManagedObsConnection, ReadsWhatOBS29WroteInGlobalIni) {
    const fs::path fixtures = VELTRANO_OBS29_FIXTURES;
    const std::string managed_password =
        "0123456789abcdef4123892a0c2e4f60fedcba98765432104321a98765432100";
    struct Row {
        std::string file;
        std::string error;  // empty: accepted
        ManagedConnection connection{};
    };
    const std::vector<Row> rows{
        {"managed.ini", "", {managed_password, 40123}},
        {"dialog-authentication-off.ini", std::string(disabled)},
        {"dialog-port-and-password.ini", "", {"Changed-in-the-OBS-dialog-0123456789abcdef", 40124}},
        {"exit-server-off.ini", std::string(disabled)},
    };
    // Each row gets a fresh folder with the same config.json, so only global.ini differs. The
    // accepted dialog row's port and password differ from config.json's, which shows global.ini is
    // what gets read.
    for (const Row& row : rows) {
        TempFolder folder("veltrano-connection");
        fs::create_directories(folder / "config/obs-studio/plugin_config/obs-websocket");
        fs::copy_file(fixtures / "config.json", folder.path() / config_json);
        fs::copy_file(fixtures / row.file, folder.path() / global_ini_path);
        auto connection = read_managed_connection(folder.path());
        if (row.error.empty()) {
            ASSERT_TRUE(connection) << row.file << ": " << connection.error();
            EXPECT_EQ(*connection, row.connection) << row.file;
        } else {
            ASSERT_FALSE(connection) << row.file;
            EXPECT_EQ(connection.error(), row.error) << row.file;
        }
    }
}

TEST(ManagedObsConnection, OBS29KeepsItsSettingsInGlobalIniAndLaterOnesInConfigJson) {
    // The rows put 30.2.3 and earlier, and the shipped build, on global.ini. 31.0.0 and later, and
    // text that is not a version, use config.json.
    EXPECT_EQ(websocket_settings_file(managed_obs_version()), WebsocketSettingsFile::global_ini);
    for (const std::string_view version : {"29.0.2", "30.2.3", "28.0.0"})
        EXPECT_EQ(websocket_settings_file(version), WebsocketSettingsFile::global_ini) << version;
    for (const std::string_view version : {"31.0.0", "32.2.2", "not a version"})
        EXPECT_EQ(websocket_settings_file(version), WebsocketSettingsFile::config_json) << version;
}

// global.ini read as OBS's own config reader reads it, with obs-websocket's
// defaults for what is not there.
TEST(ManagedObsConnection, ReadsGlobalIniAsOBSDoes) {
    const std::string pw(32, 'p');
    // A valid tail with the server and authentication on and a 32-byte password; rows put a header
    // and port before it.
    const std::string ok = "ServerEnabled=true\nAuthRequired=true\nServerPassword=" + pw + "\n";
    struct Row {
        std::string text;
        std::string error;  // empty: accepted
        std::uint16_t port = 0;
        std::string password = std::string(32, 'p');
    };
    const std::vector<Row> rows{
        {"[OBSWebSocket]\nServerPort=4456\n" + ok, "", 4456},
        {"[obswebsocket]\nserverport=4456\nserverenabled=TRUE\nauthrequired=True\n"
         "serverpassword=" +
             pw + "\n",
         "", 4456},
        {"[ OBSWebSocket ]\n  ServerPort = 4457 \t\n" + ok, "", 4457},
        {"[OBSWebSocket]\r\nServerPort=4458\r\nServerEnabled=true\r\nServerPassword=" + pw + "\r\n",
         "", 4458},
        {"\xEF\xBB\xBF[OBSWebSocket]\nServerPort=4459\n" + ok, "", 4459},
        // The first entry counts, in whichever section of that name it is.
        {"[OBSWebSocket]\nServerPort=4460\nServerPort=4461\n" + ok, "", 4460},
        {"[OBSWebSocket]\nServerEnabled=true\n[General]\nServerPort=1\n[OBSWebSocket]\n"
         "ServerPort=4462\nServerPassword=" +
             pw + "\n",
         "", 4462},
        // Missing or empty: obs-websocket's default port, authentication on.
        {"[OBSWebSocket]\n" + ok, "", 4455},
        {"[OBSWebSocket]\nServerPort=\n" + ok, "", 4455},
        {"[OBSWebSocket]\nServerEnabled=1\nServerPassword=" + pw + "\n", "", 4455},
        {"[OBSWebSocket]\nServerEnabled=0x1\nAuthRequired=-1\nServerPassword=" + pw + "\n", "",
         4455},
        {"[OBSWebSocket]\n# ServerEnabled=false\n" + ok, "", 4455},
        {"ServerEnabled=false\n[OBSWebSocket]\n" + ok, "", 4455},
        {"[OBSWebSocket]\n" + ok.substr(0, ok.find("ServerPassword")) + "ServerPassword=a\\\\b\\n" +
             std::string(28, 'q') + "\n",
         "", 4455, "a\\b\n" + std::string(28, 'q')},
        {"[OBSWebSocket]\nServerPort=0\n" + ok, "Invalid managed OBS port."},
        {"[OBSWebSocket]\nServerPort=65536\n" + ok, "Invalid managed OBS port."},
        {"[OBSWebSocket]\nServerPort=4455.0\n" + ok, "Invalid managed OBS port."},
        {"[OBSWebSocket]\nServerPort=-1\n" + ok, "Invalid managed OBS port."},
        {"[OBSWebSocket]\nServerPort=+4455\n" + ok, "Invalid managed OBS port."},
        {"[OBSWebSocket]\nServerPort=port\nServerPassword=short\nServerEnabled=false\n",
         "Invalid managed OBS port."},
        {"[OBSWebSocket]\nServerEnabled=true\n", "Invalid managed OBS credentials."},
        {"[OBSWebSocket]\nServerEnabled=false\nServerPassword=" + std::string(31, 'p') + "\n",
         "Invalid managed OBS credentials."},
        // A header without a name ends OBS's reading.
        {"[]\n[OBSWebSocket]\n" + ok, "Invalid managed OBS credentials."},
        {"[OBSWebSocket]\nServerPassword=" + pw + "\n", std::string(disabled)},
        {"[OBSWebSocket]\nServerEnabled=yes\nServerPassword=" + pw + "\n", std::string(disabled)},
        {"[OBSWebSocket]\nServerEnabled=true\nAuthRequired=false\nServerPassword=" + pw + "\n",
         std::string(disabled)},
        {"[OBSWebSocket]\nServerEnabled=true\nAuthRequired=0\nServerPassword=" + pw + "\n",
         std::string(disabled)},
        {"[OBSWebSocket]\nServerEnabled=0x0\nServerPassword=" + pw + "\n", std::string(disabled)},
        {"[General]\nServerEnabled=true\n[OBSWebSocket]\nServerPassword=" + pw + "\n",
         std::string(disabled)},
        {"[OBSWebSocket]\nServerPort=4455\xff\n" + ok,
         "Managed OBS connection settings are invalid."},
    };
    TempFolder folder("veltrano-connection");
    fs::create_directories(folder / "config/obs-studio");
    // Errors keep the config.json order. The port comes first, so +4455 or "port" is refused even
    // beside a short password and a disabled server. Then comes a password of 32 bytes or more,
    // then the two switches. A value that is not UTF-8 makes the whole file invalid.
    for (const Row& row : rows) {
        write_text(folder.path() / global_ini_path, row.text);
        auto connection = read_managed_connection(folder.path(), WebsocketSettingsFile::global_ini);
        if (row.error.empty()) {
            ASSERT_TRUE(connection) << row.text << ": " << connection.error();
            EXPECT_EQ(connection->port, row.port) << row.text;
            EXPECT_EQ(connection->password, row.password) << row.text;
        } else {
            ASSERT_FALSE(connection) << row.text;
            EXPECT_EQ(connection.error(), row.error) << row.text;
        }
    }
}

TEST(ManagedObsConnection, AnUnreadableFileHasItsOwnMessage) {
    // A missing file and a folder standing at the file's path give the same read error, for either
    // format.
    for (const auto file :
         {WebsocketSettingsFile::config_json, WebsocketSettingsFile::global_ini}) {
        const fs::path path =
            file == WebsocketSettingsFile::config_json ? config_json : fs::path(global_ini_path);
        TempFolder folder("veltrano-connection");
        auto missing = read_managed_connection(folder.path(), file);
        ASSERT_FALSE(missing) << path;
        EXPECT_EQ(missing.error(), "Cannot read the managed OBS connection settings.");
        fs::create_directories(folder.path() / path);  // a folder in its place
        auto folder_in_place = read_managed_connection(folder.path(), file);
        ASSERT_FALSE(folder_in_place) << path;
        EXPECT_EQ(folder_in_place.error(), "Cannot read the managed OBS connection settings.");
    }
}

}  // namespace
}  // namespace veltrano
