// The updater's checks and install against an update service on the loopback host, with a key pair made
// here: a bad signature, size or digest, a cut, missing or stalled download, an archive that leaves its
// folder: the installed program stays as it was and nothing is left beside it. The whole updater, run
// from a program folder of its own, installs a good update and rolls back one whose program does not start.
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "app/online/OnlineTestSupport.h"
#include "app/online/http/LoopbackHttpServer.h"
#include "app/online/update/UpdateInstaller.h"
#include "app/online/update/UpdateMessages.h"
#include "text/TextConvert.h"

namespace fs = std::filesystem;

namespace {

// One member of a test archive. The mode is a whole Unix file mode, type bits included: 0100644 is
// a regular file, 040755 a folder, 0120777 a symbolic link whose content is its target. An entry
// given only a name and content is a plain file.
struct ZipEntry {
    std::string name, content;
    unsigned mode = 0100644;
};

// Writes the archive to `path`, replacing what was there, and hands back its bytes; callers serve
// those bytes and have no more use for the file.
std::string MakeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    zipFile zip = zipOpen64(path.c_str(), 0);
    for (const ZipEntry& e : entries) {
        zip_fileinfo info{};
        // The ZIP format keeps Unix modes in the upper 16 bits of the external attributes: 0100755
        // (0x81ED) becomes 0x81ED0000. Without the shift, neither the execute bit nor the link
        // type would reach the unpacker.
        info.external_fa = static_cast<uLong>(e.mode) << 16;
        // The 3 in the high byte of the "made by" field names Unix as the host system, which tells
        // a reader to take the upper attribute bits as a Unix mode. The negative window size asks
        // for raw deflate data, as ZIP members need.
        zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0,
                                -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 3 << 8, 0, 0);
        zipWriteInFileInZip(zip, e.content.data(), static_cast<unsigned>(e.content.size()));
        zipCloseFileInZip(zip);
    }
    // Closing writes the archive's central directory, so the file may be read back only after
    // this.
    zipClose(zip, nullptr);
    return ReadFile(path);
}

// A key pair generated afresh for each object. Two objects therefore stand for two signers: a
// signature by one is well formed but does not verify under the other's public key.
class Ed25519Key {
public:
    Ed25519Key() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {}
    std::string PublicPem() const {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
        PEM_write_bio_PUBKEY(bio.get(), key_.get());
        char* data = nullptr;
        // The pointer leads into memory that the BIO owns, so the text is copied into a string
        // before the BIO is freed on return.
        const long size = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<size_t>(size));
    }
    std::string Sign(const std::string& message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        // Ed25519 hashes the message itself, so no digest is named here, and OpenSSL signs with it
        // only in one call, not piece by piece.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
        // An Ed25519 signature is 64 bytes long. The size goes in as the room available and comes
        // back as the length written.
        std::string signature(64, '\0');
        size_t size = signature.size();
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        return signature;
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// Gives 64 lower-case hex digits, two for each of the 32 bytes with a leading zero kept: byte 10
// becomes "0a".
std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[32];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned char b : digest) {
        char two[3];
        snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// The stream is a temporary, closed at the end of its statement, so the bytes are on file before
// the mode is set. The separate chmod gives the exact mode whatever the umask is.
void WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << bytes;
    chmod(path.c_str(), mode);
}

// Every file below a folder with its bytes (the updater's, large, by its size).
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    // Keys are paths relative to the folder, so an added, missing or renamed file shows as a
    // difference just as changed bytes do. Empty folders and file modes are not recorded. A file
    // of more than 1048576 bytes counts by its size alone.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] =
                entry.file_size() > (1 << 20) ? std::to_string(entry.file_size()) : ReadFile(entry.path());
    return files;
}

// A program that reports the end of its start-up on the start-up channel, as the real one does.
const char* const kStartingProgram =
    "#!/usr/bin/env python3\n"
    "import os, socket\n"
    "s = socket.socket(socket.AF_UNIX); s.bind(os.environ['XDG_RUNTIME_DIR'] + '/Corvane'); s.listen(1)\n"
    "s.settimeout(60); c, _ = s.accept(); c.sendall(b'progress:100\\nexit:\\n'); c.close()\n";
// Ends at once without opening the start-up channel. It serves both as the program installed at
// first and as the new version that has to be rolled back.
const char* const kFailingProgram = "#!/bin/sh\nexit 1\n";

class UpdateInstall : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = std::string(CORVANE_UPDATE_SCRATCH) + "/run-XXXXXX";
        fs::create_directories(CORVANE_UPDATE_SCRATCH);
        // mkdtemp makes only the last folder of the path and writes the chosen name into its
        // argument, hence the parent made beforehand and the writable string.
        scratch_ = mkdtemp(pattern.data());
        program_ = scratch_ + "/Corvane";
        // Socket paths are short: the runtime folder lies in /tmp.
        char runtime[] = "/tmp/update-run-XXXXXX";
        runtime_ = mkdtemp(runtime);
        fs::create_directories(program_);
        WriteFile(program_ + "/Corvane", kFailingProgram, 0755);
        WriteFile(program_ + "/marker", "old");
        WriteFile(program_ + "/" + kUpdateKeyFile, key_.PublicPem());
        // Taken last, once the program, marker and key are in place; ExpectUnchanged compares
        // against it.
        before_ = Snapshot(program_);
    }
    void TearDown() override {
        // A test may have left the scratch folder write-protected, and then nothing in it could be
        // removed.
        chmod(scratch_.c_str(), 0755);
        fs::remove_all(scratch_);
        fs::remove_all(runtime_);
    }

    // The package of a new version whose program behaves as `programText`.
    std::string Package(const char* programText, std::vector<ZipEntry> more = {}) {
        // The trailing slash and the mode 040755 make "lib/" a folder entry. Entries from `more`
        // go last, so a faulty one is met only after the good ones.
        std::vector<ZipEntry> entries = {{"Corvane", programText, 0100755},
                                         {"marker", "new"},
                                         {"lib/", "", 040755},
                                         {"lib/data.bin", std::string(100000, 'x')}};
        entries.insert(entries.end(), more.begin(), more.end());
        return MakeZip(scratch_ + "/made.zip", entries);
    }
    // Publishes a manifest for `package`; its size and digest may be given falsely.
    void Publish(const std::string& package, const Ed25519Key& signer, int64_t sizeDelta = 0,
                 std::string sha = std::string()) {
        // Only the manifest's claims are falsified, never the package: with a delta of -1, a
        // package of 100 bytes is announced as 99. The signature is made over the final text,
        // false claims included, so such a case passes the signature check and has to be caught by
        // the size or digest check.
        const std::string manifest = "{\"version\": \"9.5.10\", \"url\": \"pkg.zip\", \"size\": " +
                                     std::to_string(static_cast<int64_t>(package.size()) + sizeDelta) +
                                     ", \"sha256\": \"" + (sha.empty() ? Sha256Hex(package) : sha) + "\"}";
        server_.Set("/upd/manifest.json", LoopbackHttpServer::Answer(200, "application/json", manifest));
        server_.Set("/upd/manifest.json.sig",
                    LoopbackHttpServer::Answer(200, "application/octet-stream", signer.Sign(manifest)));
        server_.Set("/upd/pkg.zip", LoopbackHttpServer::Answer(200, "application/zip", package));
    }
    std::wstring Base() const { return Utf8ToWideString(server_.Url("/upd")); }

    void ExpectUnchanged(const std::string& what) {
        // Compared inside EXPECT_TRUE so that a failure does not print the contents of both maps.
        EXPECT_TRUE(Snapshot(program_) == before_) << what;
        EXPECT_FALSE(fs::exists(StagingFolderOf(program_))) << what;
        EXPECT_FALSE(fs::exists(StagingFolderOf(program_) + ".zip")) << what;
        EXPECT_FALSE(fs::exists(BackupFolderOf(program_))) << what;
        // An entry named "../evil" would land here if it were unpacked relative to the program
        // folder.
        EXPECT_FALSE(fs::exists(scratch_ + "/evil")) << what;
    }

    // Runs the updater from the program folder as the program would, standing in for the program:
    // a sleeping child that ends when the updater says it takes over. The updater's exit code.
    int RunUpdater(std::vector<std::string>* messages, bool configured = true) {
        std::error_code ec;
        // A hard link spares copying the large binary but works only within one file system; the
        // copy covers the other case. The error code keeps a failed link from throwing.
        fs::create_hard_link(CORVANE_UPDATEX, program_ + "/UpdateEx", ec);
        if (ec) fs::copy_file(CORVANE_UPDATEX, program_ + "/UpdateEx", ec);
        // UpdateEx now belongs to the install, so the baseline from SetUp no longer fits and is
        // taken again.
        before_ = Snapshot(program_);
        fs::create_directories(scratch_ + "/data/Corvane");
        WriteFile(scratch_ + "/data/Corvane/account.json",
                  configured ? "{\"update_base\": \"" + WideToUtf8(Base()) + "\"}" : "{}");
        // The child sleeps until a signal ends it. Its _exit keeps it from running the test
        // program's exit handlers, should pause ever return.
        const pid_t program = fork();
        if (program == 0) {
            pause();
            _exit(0);
        }
        UpdateMessageServer server;
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        EXPECT_TRUE(server.Open());
        const pid_t updater = SpawnProgram(
            {program_ + "/UpdateEx", "/appfile=" + program_ + "/Corvane", "/force=1", "/curver=959",
             "/msghandle=" + server.Path(), "/ppid=" + std::to_string(program)},
            {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=", "XDG_DATA_HOME="},
            {"XDG_RUNTIME_DIR=" + runtime_, "XDG_DATA_HOME=" + scratch_ + "/data"}, scratch_ + "/out");
        int status = -1;
        // waitpid returns 0 while the updater runs, so messages are served about every 10 ms, for
        // at least 120 seconds in all. If that runs out, status keeps its -1, which does not count
        // as a normal exit, and the method returns -1, as it does for an updater ended by a
        // signal.
        for (int i = 0; i < 12000 && waitpid(updater, &status, WNOHANG) == 0; ++i) {
            server.Poll([&](int32_t w, int32_t l) {
                messages->push_back(std::to_string(w) + "/" + std::to_string(l));
                // Message 1 is the handover, at which the real program would quit. The child is
                // not reaped until the loop is over, so its process id cannot be reused and the
                // second kill below cannot hit another process.
                if (w == 1) kill(program, SIGKILL);
                return 0;
            });
            usleep(10000);
        }
        kill(program, SIGKILL);
        waitpid(program, nullptr, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    Ed25519Key key_;
    LoopbackHttpServer server_;
    std::string scratch_, program_, runtime_;
    std::map<std::string, std::string> before_;
};

TEST_F(UpdateInstall, FaultyUpdatesLeaveTheInstallAsItWas) {
    // A stalled package is ended by the stall cut, long before the package's time-out.
    const UpdateTimeouts quick{2000, 2000, 60000, 1};
    // Its public half is never written to the program folder, so what it signs must be refused.
    const Ed25519Key stranger;
    struct Case {
        const char* what;
        std::function<void()> publish;
    };
    const std::string good = Package(kStartingProgram);
    const Case cases[] = {
        {"signed by another key", [&] { Publish(good, stranger); }},
        {"signature of another text",
         [&] {
             Publish(good, key_);
             // Replaces the signature just published with one by the right key over other bytes;
             // the manifest itself stays untouched.
             server_.Set("/upd/manifest.json.sig",
                         LoopbackHttpServer::Answer(200, "application/octet-stream", key_.Sign("{}")));
         }},
        {"no signature",
         [&] { server_.Set("/upd/manifest.json.sig", LoopbackHttpServer::Answer(404, "text/plain", "")); }},
        {"package larger than said", [&] { Publish(good, key_, -1); }},
        {"package smaller than said", [&] { Publish(good, key_, 1); }},
        {"digest differs", [&] { Publish(good, key_, 0, std::string(64, 'a')); }},
        {"cut download",
         [&] {
             Publish(good, key_);
             LoopbackHttpServer::Route cut = LoopbackHttpServer::Answer(200, "application/zip", good);
             cut.cut = true;
             server_.Set("/upd/pkg.zip", cut);
         }},
        {"package missing",
         [&] {
             Publish(good, key_);
             server_.Set("/upd/pkg.zip", LoopbackHttpServer::Answer(404, "text/html", "<html>gone</html>"));
         }},
        {"stalled download",
         [&] {
             Publish(good, key_);
             server_.Set("/upd/pkg.zip", LoopbackHttpServer::Stall(good));
         }},
        {"entry leaving its folder",
         [&] {
             // Size, digest and signature all fit this package, so the refusal has to come from
             // looking at the archive's entries.
             Publish(Package(kStartingProgram, {{"../evil", "x"}}), key_);
         }},
        {"link entry",
         [&] {
             Publish(Package(kStartingProgram, {{"lib/link", "/etc/passwd", 0120777}}), key_);
         }},
        {"no key file",
         [&] {
             Publish(good, key_);
             fs::remove(program_ + "/" + kUpdateKeyFile);
         }},
    };
    for (const Case& c : cases) {
        // Takes away the signature of the case before. The "no signature" case publishes nothing
        // itself and so runs against the manifest and package left by its predecessor.
        server_.Set("/upd/manifest.json.sig", LoopbackHttpServer::Answer(404, "text/plain", ""));
        c.publish();
        UpdateManifest manifest;
        std::string error;
        // Staging runs only on a manifest that was accepted; `error` then holds the reason from
        // whichever step failed.
        const bool staged = FetchUpdateManifest(program_, Base(), quick, manifest, error) &&
                            StageUpdate(program_, manifest, quick, error);
        EXPECT_FALSE(staged) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        // The "no key file" case removed the key; it has to be back before the folder is compared
        // with the snapshot.
        WriteFile(program_ + "/" + kUpdateKeyFile, key_.PublicPem());
        ExpectUnchanged(c.what);
    }
}

// The manifest and its signature come only from where a redirect naming one address leads: an answer that
// names two is refused whichever comes first, and neither address is asked.
TEST_F(UpdateInstall, ARedirectNamingTwoAddressesIsRefused) {
    LoopbackHttpServer far("127.0.0.2");  // the loopback network, but not the loopback host
    const UpdateTimeouts quick{2000, 2000, 60000, 1};
    const std::string good = Package(kStartingProgram);
    for (const std::string name : {"/upd/manifest.json", "/upd/manifest.json.sig"}) {
        const std::string own = server_.Url("/moved" + name), foreign = far.Url(name);
        for (const auto& order :
             {std::vector<std::string>{foreign, own}, std::vector<std::string>{own, foreign}}) {
            // Publishing again also restores the route that the previous name had turned into a
            // redirect, so just one of the two files is redirected in each round.
            Publish(good, key_);
            server_.Set("/moved" + name, LoopbackHttpServer::Answer(200, "text/plain", "{}"));
            far.Set(name, LoopbackHttpServer::Answer(200, "text/plain", "{}"));
            server_.Set(name, LoopbackHttpServer::Redirect(order));
            UpdateManifest manifest;
            std::string error;
            EXPECT_FALSE(FetchUpdateManifest(program_, Base(), quick, manifest, error)) << name;
            // The "{}" behind either address would not pass as a signed manifest anyway, so
            // failure alone proves little; the text shows that the redirect itself was refused.
            EXPECT_NE(error.find("is refused"), std::string::npos) << error;
        }
        EXPECT_EQ(server_.Hits("/moved" + name), 0) << name;
        EXPECT_EQ(far.Hits(name), 0) << name;
    }
    ExpectUnchanged("two addresses");
}

TEST_F(UpdateInstall, OnlyTheUsersOwnInstallIsUpdated) {
    EXPECT_TRUE(IsSystemInstall("/usr/lib/corvane"));
    EXPECT_TRUE(IsSystemInstall("/usr"));
    EXPECT_FALSE(IsSystemInstall(program_));
    EXPECT_FALSE(IsSystemInstall(program_ + "/"));
    if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder: the unwritable case needs a plain user";
    // The parent is write-protected, not the program folder: an install whose surroundings cannot
    // be written counts as a system install too.
    chmod(scratch_.c_str(), 0555);
    EXPECT_TRUE(IsSystemInstall(program_));
}

TEST_F(UpdateInstall, AGoodUpdateInstallsAndTheOldFolderGoes) {
    Publish(Package(kStartingProgram), key_);
    std::vector<std::string> messages;
    EXPECT_EQ(RunUpdater(&messages), 0) << ReadFile(scratch_ + "/out");
    EXPECT_EQ(messages, std::vector<std::string>({"1/0"}));
    EXPECT_EQ(ReadFile(program_ + "/marker"), "new");
    EXPECT_EQ(ReadFile(program_ + "/lib/data.bin").size(), 100000u);
    // The execute bit can come only from the mode stored in the archive.
    EXPECT_TRUE(access((program_ + "/Corvane").c_str(), X_OK) == 0);
    EXPECT_FALSE(fs::exists(BackupFolderOf(program_)));
    EXPECT_FALSE(fs::exists(StagingFolderOf(program_)));
}

TEST_F(UpdateInstall, ANewVersionThatDoesNotStartIsRolledBack) {
    Publish(Package(kFailingProgram), key_);
    std::vector<std::string> messages;
    EXPECT_EQ(RunUpdater(&messages), 1) << ReadFile(scratch_ + "/out");
    // The handover comes before the new version is tried, so the program gets the same message as
    // in a good update; the failure shows in the exit code and the output.
    EXPECT_EQ(messages, std::vector<std::string>({"1/0"}));
    EXPECT_EQ(ReadFile(program_ + "/marker"), "old");
    EXPECT_TRUE(fs::exists(program_ + "/UpdateEx"));
    EXPECT_FALSE(fs::exists(BackupFolderOf(program_)));
    EXPECT_FALSE(fs::exists(program_ + ".failed"));
    EXPECT_NE(ReadFile(scratch_ + "/out").find("已恢复"), std::string::npos);
}

TEST_F(UpdateInstall, UnconfiguredTheUpdaterSaysSoAndAsksNothing) {
    // A good update is on offer, so the zero hits below come from the missing service address and
    // not from a lack of anything to fetch.
    Publish(Package(kStartingProgram), key_);
    std::vector<std::string> messages;
    EXPECT_EQ(RunUpdater(&messages, false), 0);
    EXPECT_EQ(messages, std::vector<std::string>({"2/0"}));
    EXPECT_NE(ReadFile(scratch_ + "/out").find("未设置更新服务"), std::string::npos);
    EXPECT_EQ(server_.Hits("/upd/manifest.json"), 0);
    ExpectUnchanged("unconfigured");
}

}  // namespace
