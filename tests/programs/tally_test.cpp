// tally: the record in "demo_mem", its messages, statuses and failures.
// Every test runs against a private /dev/shm (see shm.h).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

#include "process.h"
#include "shm.h"
#include "terminal.h"

namespace demo {
namespace {

const std::string object = "/dev/shm/demo_mem";

struct Record {
    int32_t valeur;
    uint32_t date;
};

// The date text as ctime gives it under TZ=UTC.
std::string date_text(uint32_t seconds)
{
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t t = seconds;
    struct tm tm {};
    gmtime_r(&t, &tm);
    char text[64];
    snprintf(text, sizeof text, "%s %s%3d %.2d:%.2d:%.2d %d\n", days[tm.tm_wday], months[tm.tm_mon],
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 1900 + tm.tm_year);
    return text;
}

std::string usage(const std::string &name)
{
    return "\nSyntaxe : " + name + " ( -create | -use )\n\n";
}

std::string create_message(int32_t valeur, uint32_t date)
{
    return "\nCREATE : VALEURS en memoire : valeur = " + std::to_string(valeur) +
           " - date = " + date_text(date) + "\n";
}

std::string use_message(Record before, Record after)
{
    return "\nUSE : ANCIENNES VALEURS en memoire : valeur = " + std::to_string(before.valeur) +
           " - date = " + date_text(before.date) + " \n" +
           "USE : NOUVELLES VALEURS en memoire : valeur = " + std::to_string(after.valeur) +
           " - date = " + date_text(after.date) + " \n";
}

std::string bytes_of(Record record)
{
    std::string data(sizeof record, '\0');
    std::memcpy(data.data(), &record, sizeof record);
    return data;
}

class TallyTest : public testing::Test {
  protected:
    void SetUp() override
    {
        if (auto why = enter_private_shm()) GTEST_SKIP() << "no private /dev/shm: " << *why;
        unlink(object.c_str());
        umask(022);
    }

    static Result tally(std::vector<std::string> args, Options options = {})
    {
        options.args = std::move(args);
        return run(program("tally"), options);
    }

    static bool exists() { return access(object.c_str(), F_OK) == 0; }

    static std::string contents() { return read_file(object); }

    static Record record_of(const std::string &data)
    {
        Record r{};
        std::memcpy(&r, data.data(), std::min(data.size(), sizeof r));
        return r;
    }

    static Record record()
    {
        std::string data = contents();
        EXPECT_EQ(data.size(), 8U) << "the object holds exactly one record";
        return record_of(data);
    }

    static void put(const std::string &data)
    {
        write_file(object, data);
        chmod(object.c_str(), 0666);
    }

    static void put(Record r) { put(bytes_of(r)); }

    static uint32_t now() { return static_cast<uint32_t>(time(nullptr)); }

    // Polls the record until its counter is `valeur`; false on the deadline.
    static bool wait_for_valeur(int32_t valeur, Duration deadline = 10s)
    {
        for (auto until = Clock::now() + deadline; Clock::now() < until;) {
            std::string data = contents();
            if (data.size() == sizeof(Record) && record_of(data).valeur == valeur) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

// A descriptor of the object with an exclusive flock on it, as any user who
// may read the object can take, released when it goes.
class HeldLock {
  public:
    HeldLock() : fd_(open(object.c_str(), O_RDONLY | O_CLOEXEC))
    {
        EXPECT_NE(fd_, -1) << std::strerror(errno);
        EXPECT_EQ(flock(fd_, LOCK_EX), 0) << std::strerror(errno);
    }
    ~HeldLock() { close(fd_); }
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;

  private:
    int fd_;
};

// -use, then -use again: each run shows what the last one left.
TEST_F(TallyTest, UseOnNewObjectStartsFromZeroAndTheEpoch)
{
    uint32_t before = now();
    Result first = tally({"-use"});
    uint32_t after = now();
    Record r = record();
    EXPECT_EQ(r.valeur, 1);
    EXPECT_GE(r.date, before);
    EXPECT_LE(r.date, after);
    EXPECT_EQ(first.out, use_message({0, 0}, r));
    EXPECT_NE(first.out.find("date = Thu Jan  1 00:00:00 1970\n \n"), std::string::npos);
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.code(), 0);

    struct stat st {};
    ASSERT_EQ(stat(object.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755U) << "0777 less the umask 022";

    Result second = tally({"-use"});
    Record r2 = record();
    EXPECT_EQ(r2.valeur, 2);
    EXPECT_EQ(second.out, use_message(r, r2));
    EXPECT_EQ(second.code(), 0);
}

TEST_F(TallyTest, CreateResetsAndTheNextUseCountsFromIt)
{
    put(Record{41, 123456789});
    uint32_t before = now();
    Result created = tally({"-create"});
    Record r = record();
    EXPECT_EQ(r.valeur, 0);
    EXPECT_GE(r.date, before);
    EXPECT_EQ(created.out, create_message(0, r.date));
    EXPECT_EQ(created.out.substr(created.out.size() - 2), "\n\n") << "ends with an empty line";
    EXPECT_EQ(created.err, "");
    EXPECT_EQ(created.code(), 0);

    for (int32_t n = 1; n <= 3; ++n) {
        Record old = record();
        Result used = tally({"-use"});
        Record now_ = record();
        EXPECT_EQ(now_.valeur, n);
        EXPECT_EQ(used.out, use_message(old, now_));
        EXPECT_EQ(used.code(), 0);
    }
    EXPECT_EQ(tally({"-create"}).code(), 0);
    EXPECT_EQ(record().valeur, 0);
}

TEST_F(TallyTest, OutputToAFileIsTheSameBytes)
{
    put(Record{9, 1000000000});
    Options options;
    options.out = Output::File;
    Result used = tally({"-use"}, options);
    EXPECT_EQ(used.out, use_message({9, 1000000000}, record()));
    EXPECT_EQ(used.code(), 0);
}

TEST_F(TallyTest, CounterWrapsAroundModulo2To32)
{
    struct Case {
        int32_t from, to;
    };
    for (Case c : {Case{INT32_MAX, INT32_MIN}, Case{-1, 0}, Case{INT32_MIN, INT32_MIN + 1}}) {
        put(Record{c.from, 7});
        Result used = tally({"-use"});
        EXPECT_EQ(record().valeur, c.to);
        EXPECT_EQ(used.out, use_message({c.from, 7}, record()));
        EXPECT_EQ(used.code(), 0);
    }
}

// An object of another length, left by something else: cut or extended to
// 8 bytes, its first 8 bytes taken as the record.
TEST_F(TallyTest, ObjectOfAnotherLengthIsResizedToOneRecord)
{
    struct Case {
        std::string data;
        Record seen;
    };
    std::string hundred(100, '\x7f');
    std::memcpy(hundred.data(), bytes_of(Record{5, 60}).data(), 8);
    const Case cases[] = {
        {"", {0, 0}},
        {std::string("\x02\x01\x00", 3), {0x102, 0}},
        {bytes_of(Record{-3, 86400}), {-3, 86400}},
        {hundred, {5, 60}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data.size());
        put(c.data);
        Result used = tally({"-use"});
        Record after = record();
        EXPECT_EQ(after.valeur, static_cast<int32_t>(static_cast<uint32_t>(c.seen.valeur) + 1));
        EXPECT_EQ(used.out, use_message(c.seen, after));
        EXPECT_EQ(used.code(), 0);
    }
}

TEST_F(TallyTest, WrongArgumentCountTouchesNothing)
{
    const std::vector<std::vector<std::string>> cases = {
        {}, {"-use", "-use"}, {"-create", "-use"}, {"a", "b", "c"}};
    for (const auto &args : cases) {
        SCOPED_TRACE(args.size());
        Options options;
        options.argv0 = "./tally";
        Result r = tally(args, options);
        EXPECT_EQ(r.code(), 1);
        EXPECT_EQ(r.err, usage("./tally"));
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(exists()) << "no object is created";
    }
}

TEST_F(TallyTest, UsageNamesTheProgramAsInvoked)
{
    Options options;
    options.argv0 = std::string(60000, 'x');
    Result r = tally({}, options);
    EXPECT_EQ(r.err, usage(*options.argv0));
    EXPECT_EQ(r.code(), 1);

    Options none;
    none.empty_argv = true;
    Result bare = tally({}, none);
    // Linux 5.18 and later give such a program an empty argv[0] (argc 1).
    EXPECT_THAT(bare.err, testing::AnyOf(usage("tally"), usage("")));
    EXPECT_EQ(bare.code(), 1);
    EXPECT_FALSE(exists());
}

// Any other word: the usage text and status 2, after the object has been
// opened and sized; an existing record is left as it was.
TEST_F(TallyTest, WrongWordLeavesObjectSizedAndRecordUntouched)
{
    const std::vector<std::string> words = {"",
                                            "-Create",
                                            "-CREATE",
                                            "-us",
                                            "--use",
                                            "-use ",
                                            " -use",
                                            "-created",
                                            "use",
                                            "-",
                                            std::string(100000, 'u')};
    for (bool existing : {false, true}) {
        for (const std::string &word : words) {
            SCOPED_TRACE("existing=" + std::to_string(existing) + " word=" + word.substr(0, 20));
            unlink(object.c_str());
            if (existing) put(Record{7, 99});
            Result r = tally({word});
            EXPECT_EQ(r.code(), 2);
            EXPECT_EQ(r.err, usage(program("tally")));
            EXPECT_EQ(r.out, "");
            ASSERT_TRUE(exists());
            EXPECT_EQ(contents(), existing ? bytes_of(Record{7, 99}) : std::string(8, '\0'));
        }
    }
}

TEST_F(TallyTest, FailedCallIsReportedWithItsStatusAndChangesNothing)
{
    struct Case {
        const char *fault;
        const char *report;
        int status;
    };
    const Case cases[] = {
        {"shm_open:EACCES", "shm_open: Permission denied\n", 1},
        {"shm_open:EMFILE", "shm_open: Too many open files\n", 1},
        {"ftruncate:EFBIG", "ftruncate: File too large\n", 2},
        {"mmap:ENOMEM", "mmap: Cannot allocate memory\n", 3},
        {"flock:ENOLCK", "flock: No locks available\n", 5},
    };
    for (const Case &c : cases) {
        for (const char *word : {"-use", "-create"}) {
            SCOPED_TRACE(std::string(c.fault) + " " + word);
            put(Record{5, 77});
            Options options;
            options.fault = c.fault;
            Result r = tally({word}, options);
            EXPECT_EQ(r.err, c.report);
            EXPECT_EQ(r.code(), c.status);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(contents(), bytes_of(Record{5, 77}));
        }
    }
}

TEST_F(TallyTest, FailedMmapLeavesTheNewObjectBehind)
{
    Options options;
    options.fault = "mmap:ENOMEM";
    Result r = tally({"-create"}, options);
    EXPECT_EQ(r.code(), 3);
    EXPECT_EQ(contents(), std::string(8, '\0')) << "created and sized, nothing undone";
}

TEST_F(TallyTest, ObjectThisUserMayNotOpen)
{
    if (!real_root()) GTEST_SKIP() << "needs the real root to run tally as another user";
    put(Record{3, 33});
    chmod(object.c_str(), 0600);
    Options options;
    options.uid = 65534;
    Result r = tally({"-use"}, options);
    EXPECT_EQ(r.err, "shm_open: Permission denied\n");
    EXPECT_EQ(r.code(), 1);
    EXPECT_EQ(contents(), bytes_of(Record{3, 33}));
}

// A tmpfs hands out a page only at the first store; on a full /dev/shm that
// store would be a SIGBUS. The page is reserved while sizing instead, so a
// new object fails like a failed ftruncate, and an object whose page is
// already there goes on working.
TEST_F(TallyTest, FullDevShmIsReportedAndAnExistingObjectStillWorks)
{
    put(Record{4, 44});
    const std::string filler = "/dev/shm/filler";
    // Takes every page left.
    auto fill = [&filler] {
        int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_NE(fd, -1);
        std::string block(4096, 'x');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        close(fd);
    };
    fill();

    Result used = tally({"-use"});
    EXPECT_EQ(used.err, "");
    EXPECT_EQ(used.code(), 0);
    Record r = record();
    EXPECT_EQ(r.valeur, 5);
    EXPECT_EQ(used.out, use_message({4, 44}, r));

    for (const char *word : {"-create", "-use"}) {
        SCOPED_TRACE(word);
        unlink(object.c_str());
        fill();
        Result r2 = tally({word});
        EXPECT_EQ(r2.signal(), 0) << "killed by signal " << r2.signal();
        EXPECT_EQ(r2.code(), 2);
        EXPECT_EQ(r2.err, "posix_fallocate: No space left on device\n");
        EXPECT_EQ(r2.out, "");
        EXPECT_EQ(contents(), std::string(8, '\0')) << "created and sized, record untouched";
    }
    unlink(filler.c_str());
}

// A run whose output is paused (Ctrl+S at its terminal) must not hold up
// every other run: the record is updated and the lock released before the
// first message is written.
TEST_F(TallyTest, APausedTerminalHoldsUpNoOtherRun)
{
    ASSERT_EQ(tally({"-create"}).code(), 0);
    Terminal terminal("/bin/sh", {"-c", "read go; exec '" + program("tally") + "' -use"});
    terminal.type(std::string(1, ctrl_s));
    terminal.type("go\n");
    ASSERT_TRUE(wait_for_valeur(1)) << "the paused run updates the record before it writes";

    Result second = tally({"-use"});
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.code(), 0);
    EXPECT_EQ(record().valeur, 2);
    terminal.read_for(200ms);
    EXPECT_EQ(terminal.screen(), "") << "the first run is still paused";
    EXPECT_TRUE(terminal.running());

    terminal.type(std::string(1, ctrl_q));
    Result first = terminal.wait();
    EXPECT_EQ(first.code(), 0);
    EXPECT_NE(first.out.find("\r\nUSE : ANCIENNES VALEURS en memoire : valeur = 0 - date = "),
              std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("\r\nUSE : NOUVELLES VALEURS en memoire : valeur = 1 - date = "),
              std::string::npos)
        << first.out;
    EXPECT_EQ(record().valeur, 2);
}

// Anyone who can read the object can hold its lock. A run waits for it a
// bounded time: it gets a lock that comes within that time, and otherwise
// gives up with the flock report, the record untouched.
TEST_F(TallyTest, ALockThatNeverComesIsReportedAfterFiveSeconds)
{
    put(Record{8, 88});
    {
        auto holder = std::make_unique<HeldLock>();
        std::thread release([&holder] {
            std::this_thread::sleep_for(1s);
            holder.reset();
        });
        Result r = tally({"-use"});
        release.join();
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.code(), 0);
        EXPECT_GE(r.elapsed, 900ms) << "it waited for the lock";
        EXPECT_EQ(record().valeur, 9);
    }

    HeldLock held;
    for (const char *word : {"-use", "-create"}) {
        SCOPED_TRACE(word);
        Result r = tally({word});
        EXPECT_EQ(r.err, "flock: Resource temporarily unavailable\n");
        EXPECT_EQ(r.code(), 5);
        EXPECT_EQ(r.out, "");
        EXPECT_GE(r.elapsed, 4900ms);
        EXPECT_FALSE(r.timed_out);
        Record after = record();
        EXPECT_EQ(after.valeur, 9);
    }
}

// With fs.protected_regular = 2 (Debian's setting), an O_CREAT open of a
// file that another user owns in a sticky world-writable directory fails,
// whatever its mode. An object that another user created must still serve
// every user its mode lets in, root included.
TEST_F(TallyTest, AnotherUsersObjectServesEveryoneUnderProtectedRegular)
{
    if (!real_root()) GTEST_SKIP() << "needs the real root to set the sysctl and change users";
    // The setting is the machine's: other builds running this test at the
    // same time take turns, each putting back what it found.
    struct Turn {
        int fd = open(access("/run/lock", W_OK) == 0 ? "/run/lock/procdemo-sysctl-test.lock"
                                                     : "/tmp/procdemo-sysctl-test.lock",
                      O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        Turn() { EXPECT_EQ(flock(fd, LOCK_EX), 0) << std::strerror(errno); }
        ~Turn() { close(fd); }
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
    } turn;
    const char *sysctl = "/proc/sys/fs/protected_regular";
    std::string old = read_file(sysctl);
    try {
        write_file(sysctl, "2\n");
    } catch (const std::exception &e) {
        GTEST_SKIP() << e.what();
    }
    struct Restore {
        const char *path;
        const std::string &value;
        ~Restore()
        {
            int fd = open(path, O_WRONLY | O_CLOEXEC);
            EXPECT_EQ(write(fd, value.data(), value.size()), static_cast<ssize_t>(value.size()));
            close(fd);
        }
    } restore{sysctl, old};

    put(Record{6, 66});
    ASSERT_EQ(chown(object.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(object.c_str(), 0666), 0);
    int32_t valeur = 6;
    for (std::optional<uid_t> uid : {std::optional<uid_t>{}, std::optional<uid_t>{65533}}) {
        SCOPED_TRACE(uid ? "another user" : "root");
        Options options;
        options.uid = uid;
        Result r = tally({"-use"}, options);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.code(), 0);
        EXPECT_EQ(record().valeur, ++valeur);
    }
}

// The same, seen in the calls: an existing object is opened without O_CREAT;
// only a missing one is created, and then exclusively.
TEST_F(TallyTest, OnlyAMissingObjectIsOpenedWithOCreat)
{
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
    auto opens = [] {
        Options options;
        options.args = {"-qq", "-e", "trace=openat", "-e", "signal=none", program("tally"), "-use"};
        // LeakSanitizer, in a sanitizer build, cannot work under ptrace.
        options.env = {"ASAN_OPTIONS=detect_leaks=0"};
        Result r = run("/usr/bin/strace", options);
        EXPECT_EQ(r.code(), 0) << r.err;
        std::vector<std::string> lines;
        for (const std::string &line : lines_of(r.err)) {
            if (line.find("\"/dev/shm/demo_mem\"") != std::string::npos) lines.push_back(line);
        }
        return lines;
    };
    using testing::ElementsAre;
    using testing::HasSubstr;
    using testing::Not;
    EXPECT_THAT(
        opens(),
        ElementsAre(AllOf(HasSubstr("O_RDWR"), Not(HasSubstr("O_CREAT")), HasSubstr("= -1 ENOENT")),
                    AllOf(HasSubstr("O_RDWR|O_CREAT|O_EXCL"), Not(HasSubstr("= -1")))));
    EXPECT_THAT(opens(), ElementsAre(AllOf(HasSubstr("O_RDWR"), Not(HasSubstr("O_CREAT")),
                                           Not(HasSubstr("= -1")))));
    EXPECT_EQ(record().valeur, 2);
}

// Two first runs at once both find no object, and only one exclusive create
// can win. The loser opens the winner's object instead of failing: the fault
// hook plays a winner that creates the object, with the record {41, 0},
// just before this run's exclusive create.
TEST_F(TallyTest, AFirstRunThatLosesTheCreateUsesTheWinnersObject)
{
    for (const char *word : {"-use", "-create"}) {
        SCOPED_TRACE(word);
        unlink(object.c_str());
        Options options;
        options.fault = "shm_open:raced";
        Result r = tally({word}, options);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.code(), 0);
        Record after = record();
        if (std::string(word) == "-use") {
            EXPECT_EQ(after.valeur, 42);
            EXPECT_EQ(r.out, use_message({41, 0}, after));
        } else {
            EXPECT_EQ(after.valeur, 0);
            EXPECT_EQ(r.out, create_message(0, after.date));
        }
    }
}

// Messages that cannot be written are an error, status 4; the record is
// updated all the same, and nothing but the record reaches the object.
TEST_F(TallyTest, UnwritableOutputIsStatus4AndTheRecordIsStillRight)
{
    struct Case {
        const char *name;
        Output out;
        bool close_stdin;
        const char *report;
    };
    const Case cases[] = {
        {"/dev/full", Output::DevFull, false, "fflush: No space left on device\n"},
        {"closed stdout", Output::Closed, false, "fflush: Bad file descriptor\n"},
        {"closed stdin and stdout", Output::Closed, true, "fflush: Bad file descriptor\n"},
    };
    for (const Case &c : cases) {
        for (bool create : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (create ? " -create" : " -use"));
            put(Record{10, 20});
            Options options;
            options.out = c.out;
            options.close_stdin = c.close_stdin;
            Result r = tally({create ? "-create" : "-use"}, options);
            EXPECT_EQ(r.err, c.report);
            EXPECT_EQ(r.code(), 4);
            EXPECT_EQ(record().valeur, create ? 0 : 11);
        }
    }
}

// With 0, 1 and 2 closed, the object would be handed one of those numbers;
// the usage text, the reports and the messages must still never reach it.
TEST_F(TallyTest, ClosedStandardDescriptorsNeverWriteIntoTheObject)
{
    struct Case {
        const char *name;
        bool close_stdin, close_stdout, close_stderr;
        const char *word;
        const char *fault;
        int status;
        int32_t valeur;  // afterwards; the date is then now, or untouched
    };
    const Case cases[] = {
        {"all three closed, -use", true, true, true, "-use", nullptr, 4, 11},
        {"all three closed, wrong word", true, true, true, "-bad", nullptr, 2, 10},
        {"stdout closed, -use", false, true, false, "-use", nullptr, 4, 11},
        {"stderr closed, wrong word", false, false, true, "-bad", nullptr, 2, 10},
        {"stderr closed, failed flock", false, false, true, "-use", "flock:ENOLCK", 5, 10},
        {"stderr closed, -use", false, false, true, "-use", nullptr, 0, 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put(Record{10, 20});
        Options options;
        options.close_stdin = c.close_stdin;
        if (c.close_stdout) options.out = Output::Closed;
        options.close_stderr = c.close_stderr;
        if (c.fault) options.fault = c.fault;
        Result r = tally({c.word}, options);
        EXPECT_EQ(r.code(), c.status);
        Record after = record();
        EXPECT_EQ(after.valeur, c.valeur);
        if (c.valeur == 10) {
            EXPECT_EQ(after.date, 20U);
        }
    }
}

// Many shells running tally -use at once: no increment may be lost, and each
// run must see the record as the run before it left it, so that every run
// shows an old value one below its new one and the new values are exactly
// 1 to N.
TEST_F(TallyTest, OverlappingRunsLoseNoUpdate)
{
    constexpr int shells = 12;
    constexpr int runs = 60;
    ASSERT_EQ(tally({"-create"}).code(), 0);
    std::string loop = "i=0; while [ $i -lt " + std::to_string(runs) + " ]; do '" +
                       program("tally") + "' -use || exit 1; i=$((i+1)); done";
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < shells; ++i) {
        Options options;
        options.args = {"-c", loop};
        options.deadline = 90s;
        children.push_back(std::make_unique<Child>("/bin/sh", options));
    }
    std::vector<bool> seen(shells * runs + 1, false);
    int shown = 0;
    for (auto &child : children) {
        Result r = child->finish();
        EXPECT_EQ(r.code(), 0) << r.err;
        const std::string old_tag = "ANCIENNES VALEURS en memoire : valeur = ";
        const std::string new_tag = "NOUVELLES VALEURS en memoire : valeur = ";
        for (size_t at = r.out.find(old_tag); at != std::string::npos;
             at = r.out.find(old_tag, at + 1)) {
            long before = std::stol(r.out.substr(at + old_tag.size()));
            size_t next = r.out.find(new_tag, at);
            ASSERT_NE(next, std::string::npos);
            long after = std::stol(r.out.substr(next + new_tag.size()));
            EXPECT_EQ(after, before + 1);
            ASSERT_GE(after, 1);
            ASSERT_LE(after, shells * runs);
            EXPECT_FALSE(seen[static_cast<size_t>(after)]) << after << " shown twice";
            seen[static_cast<size_t>(after)] = true;
            ++shown;
        }
    }
    EXPECT_EQ(shown, shells * runs);
    EXPECT_EQ(record().valeur, shells * runs);
}

}  // namespace
}  // namespace demo
