// The command worker on its own, over a stand-in for the business logic's
// operations: which operation a typed command reaches, what goes back to
// its destination, one command at a time, and nothing of a command's
// passwords left in the worker once it has ended.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "command/logic/CRDSKLogicThread.h"
#include "command/logic/DriveOperations.h"
#include "command/message/RDSK_MessageHandler.h"
#include "tests/command/WxTestEnvironment.h"
#include "tests/common/BoundedWait.h"
#include "tests/common/Gate.h"

namespace {

// The two passwords differ so that a recorded call shows which one it was handed, and neither may
// be the empty text.
const char* const kPassword = "Pw-41c8";
const char* const kNewPassword = "Np-9d03";
const char* const kDriveSerial = "SERIAL0000000000001";
// Neither 0 nor 1, so the index in a recorded call tells the current drive from a default of 0 and
// from the drive a command names.
constexpr int32_t kCurrentDrive = 2;

// Records each call as "Name(index,args)"; a password argument is recorded
// as which of the command's passwords it was, never as its text. Answers the
// outcome scripted for the operation's name, 0 otherwise.
class RecordingOperations : public DriveOperations {
public:
    // Keyed by the short name that Op is given, such as Unlock, not by the method's name. The
    // tests change it only between commands, because the worker's thread reads it without the
    // lock.
    std::map<std::string, int32_t> outcomes;
    bool relink = false;
    std::vector<int32_t> fingerPrintStatuses;
    // The request code the operation table moves a command to (0: none).
    int32_t movedRequestCode = 0;
    // An operation waits here when set.
    TestGate* gate = nullptr;

    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    // The password texts the operations were handed.
    std::vector<const WipingText*> PasswordsSeen() {
        std::lock_guard<std::mutex> guard(m_lock);
        // Addresses, not copies: a test looks through them after the command has ended, to see
        // what became of the worker's own texts. They can be followed only as long as the worker
        // keeps those objects.
        return m_passwords;
    }
    // Clears the recordings only; the scripted outcomes, relink and the moved request code stay
    // for the next command.
    void Forget() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.clear();
        m_passwords.clear();
    }

    int32_t GetCurOprRDSKIdx() override { return kCurrentDrive; }
    bool GetDevInfo(RDSKDevInfo& info, int32_t index) override {
        // Only the current drive has a serial number here, so a check of the serial passes only
        // when it asks about index 2.
        if (index != kCurrentDrive) return false;
        info.serialNumber = kDriveSerial;
        return true;
    }
    // The method returns nothing, so an outcome scripted for Retrieve goes no further; the 0 is
    // there because no index is passed.
    void RetrieveRoamingDiskInfo() override { Op("Retrieve", 0, ""); }
    int32_t SetUserRegistrationRespInformation(uint16_t index, const std::string& userName,
                                               const WipingText& password,
                                               bool& relinked) override {
        // Set whatever the outcome will be, so a failed registration can report a re-link as well.
        relinked = relink;
        return Op("Register", index, userName + "," + Which(password));
    }
    int32_t ChangeMasterUserName(uint16_t index, const std::string& userName,
                                 const WipingText& password) override {
        return Op("ChangeName", index, userName + "," + Which(password));
    }
    int32_t DeleteMasterUserPassword(uint16_t index, const WipingText& password) override {
        return Op("SecurityOff", index, Which(password));
    }
    int32_t ReadyToEnrollFingerPrint(uint16_t index, const WipingText& password) override {
        return Op("ReadyToEnroll", index, Which(password));
    }
    int32_t SetMasterUserPassword(uint16_t index, const WipingText& newPassword) override {
        return Op("SecurityOn", index, Which(newPassword));
    }
    int32_t DeleteAllFingerPrint(uint16_t index, const WipingText& password) override {
        return Op("DeleteAllFP", index, Which(password));
    }
    int32_t ChangeMasterUserPassword(uint16_t index, const WipingText& password,
                                     const WipingText& newPassword) override {
        // C++ does not fix which of the two Which calls runs first. That can change the order of
        // the recorded addresses, but not the text of the call.
        return Op("ChangePassword", index, Which(password) + "," + Which(newPassword));
    }
    int32_t UnlockUserPassword(uint16_t index, const WipingText& password) override {
        return Op("Unlock", index, Which(password));
    }
    int32_t ExecuteImageUpdate(int32_t commandId, uint16_t index, const std::string& key,
                               uint32_t keyLength, const std::string& path,
                               ProgressFunction progress) override {
        // Of the progress function only its presence is recorded, which shows which commands are
        // given one.
        return Op("Image", index,
                  std::to_string(commandId) + "," + key + "," + std::to_string(keyLength) + "," +
                      path + "," + (progress ? "progress" : "none"));
    }
    int32_t StartScanFingerPrint(uint16_t index, uint8_t slot) override {
        return Op("StartScan", index, std::to_string(slot));
    }
    int32_t GetFingerPrintStatus(uint16_t index, FingerPrintStatusCallback callback) override {
        // The callback runs on the thread that made the call, and before the outcome is returned,
        // so its events are raised ahead of the result.
        for (int32_t status : fingerPrintStatuses) callback(status);
        return Op("FPStatus", index, "");
    }
    int32_t CancelFingerPrintProc(uint16_t index) override { return Op("CancelFP", index, ""); }
    int32_t SetFingerPrintInfo(uint16_t index, uint8_t slot, const std::string& name) override {
        return Op("SetFPInfo", index, std::to_string(slot) + "," + name);
    }
    int32_t FPSensorCalibration(uint16_t index) override { return Op("Calibrate", index, ""); }
    int32_t FPGetTouch(uint16_t index) override { return Op("Touch", index, ""); }
    int32_t FPGetCOSVersion(uint16_t index) override { return Op("COSVersion", index, ""); }
    int32_t SendNVMePassThrough(uint16_t index, int32_t direction, uint32_t size,
                                const std::string& path, uint32_t cdw0, uint32_t cdw1,
                                uint32_t cdw10, uint32_t cdw11, uint32_t cdw12, uint32_t cdw13,
                                uint32_t cdw14, uint32_t cdw15) override {
        std::string args = std::to_string(direction) + "," + std::to_string(size) + "," + path;
        for (uint32_t dword : {cdw0, cdw1, cdw10, cdw11, cdw12, cdw13, cdw14, cdw15})
            args += "," + std::to_string(dword);
        return Op("NVMe", index, args);
    }
    int32_t RunDeviceFileOperation(uint16_t index, const std::string& path) override {
        return Op("Telemetry", index, path);
    }
    int32_t DoOperation(int32_t id, int32_t* requestCode, const std::string& text) override {
        // Left alone when nothing is scripted, so the code the worker put there stands; for
        // command 2 that is 1.
        if (movedRequestCode != 0) *requestCode = movedRequestCode;
        return Op("Table", 0, std::to_string(id) + "," + text);
    }

private:
    std::string Which(const WipingText& password) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_passwords.push_back(&password);
        if (password == WipingText(kPassword)) return "password";
        if (password == WipingText(kNewPassword)) return "new";
        return password.empty() ? "empty" : "other";
    }
    // Records the call, waits at the gate if there is one, and then looks up the outcome. A comma
    // goes before the arguments only when there are any: an empty name with the password gives
    // Register(2,,password), no arguments give CancelFP(2).
    int32_t Op(const std::string& name, uint16_t index, const std::string& args) {
        {
            // The lock ends with this block. Held while the gate is shut, it would block a test
            // thread that asks for Calls in the meantime.
            std::lock_guard<std::mutex> guard(m_lock);
            m_calls.push_back(name + "(" + std::to_string(index) + (args.empty() ? "" : ",") +
                              args + ")");
        }
        if (gate != nullptr) gate->Arrive();
        auto outcome = outcomes.find(name);
        return outcome == outcomes.end() ? 0 : outcome->second;
    }

    std::mutex m_lock;
    std::vector<std::string> m_calls;
    std::vector<const WipingText*> m_passwords;
};

// A command as its sender's text would read: an id, both passwords, and
// whatever `fill` adds.
DriveCommand Typed(int32_t commandId, const std::function<void(DriveCommand&)>& fill = {}) {
    // Sets by hand what parsing would set, so the worker is tested without JSON text. fill runs
    // last and can therefore replace the defaults given here.
    DriveCommand command;
    command.parsed = true;
    command.hasId = true;
    command.commandId = commandId;
    command.password = kPassword;
    command.newPassword = kNewPassword;
    if (fill) fill(command);
    return command;
}

std::function<void(DriveCommand&)> Mode(int32_t mode) {
    return [mode](DriveCommand& c) { c.mode = mode; };
}

class WorkerOperationsTest : public ::testing::Test {
protected:
    // Runs one command to its end; answers the (request code, result) pairs
    // the page received, in order.
    std::vector<std::pair<int, int>> Run(DriveCommand command) {
        // The page keeps what earlier commands sent, so the results of this one begin at this
        // position.
        const size_t before = m_page.Drain().size();
        EXPECT_EQ(m_worker.Start(std::move(command), CommandDestination{m_target, nullptr}, {}),
                  CRDSKLogicThread::StartResult::Started);
        // The command runs on the worker's thread; only after this wait has it sent what it is
        // going to send.
        m_worker.WaitForEnd();
        EXPECT_FALSE(m_worker.IsBusy());
        const std::vector<RecordingPage::Received>& all = m_page.Drain();
        std::vector<std::pair<int, int>> received;
        for (size_t i = before; i < all.size(); ++i) received.emplace_back(all[i].id, all[i].value);
        return received;
    }

    RecordingPage m_page;
    // Made from the page, so it has to be declared after it; a test can detach it while the page
    // lives on.
    RDSKEventTarget m_target = RDSKEventDestination::Make(&m_page);
    RecordingOperations m_operations;
    // Ends (joining its thread) before the operations and the page go.
    CRDSKLogicThread m_worker{m_operations};
};

TEST_F(WorkerOperationsTest, EachCommandReachesItsOperationAndDeliversOneResult) {
    struct Case {
        const char* name;
        DriveCommand command;
        int32_t outcome;   // of the operation called, if any
        const char* call;  // "" when no operation may run
        int requestCode;
        int result;
    };
    auto onDisk1 = [](DriveCommand& c) {
        c.hasDisk = true;
        c.diskNumber = 1;
    };
    auto image = [](DriveCommand& c) {
        c.key = "a2V5";
        c.keyLength = 32;
        c.filePath = "/fw.bin";
    };
    // Only the pointer is captured, which needs a text that outlives the command, as the literals
    // used here do.
    auto ofDrive = [](const char* serial) {
        return [serial](DriveCommand& c) {
            c.hasSerial = true;
            c.serialNumber = serial;
        };
    };
    auto slot = [](int32_t index) { return [index](DriveCommand& c) { c.fpIndex = index; }; };
    // A failed outcome n gives n * 256 + 2, so 13 gives 0x0D02; the scan endings 23 and 25 give a
    // low byte of 1 and request code 15. Slot 3 is accepted, while 4 and -1 fail with 0x0102
    // before an operation is called, and so does an update whose serial number is not that of the
    // drive. Command 17 and mode 0x50 both end as 0x1A02, but 17 gets there through the operation
    // table, whose outcome 26 is 0x1A, and the mode without a call.
    const Case cases[] = {
        {"refresh: no failure reported", Typed(0), 1, "Retrieve(0)", 5, 0},
        {"registration", Typed(1, [](DriveCommand& c) { c.userName = "ann"; }), 0,
         "Register(2,ann,password)", 3, 0},
        {"registration refused", Typed(1), 10, "Register(2,,password)", 3, 0x0A02},
        {"change name",
         Typed(3,
               [](DriveCommand& c) {
                   c.mode = 0x10;
                   c.userName = "bob";
               }),
         2, "ChangeName(2,bob,password)", 2, 0x0202},
        {"security off", Typed(3, Mode(0x20)), 7, "SecurityOff(2,password)", 2, 0x0702},
        {"enroll", Typed(3, Mode(0x30)), 0, "ReadyToEnroll(2,password)", 2, 0},
        {"enroll, validate", Typed(3, Mode(0xC0)), 0, "ReadyToEnroll(2,password)", 2, 0},
        {"security on takes the new password", Typed(3, Mode(0x40)), 5, "SecurityOn(2,new)", 2,
         0x0502},
        {"delete all fingerprints", Typed(3, Mode(0x60)), 8, "DeleteAllFP(2,password)", 2, 0x0802},
        {"change password", Typed(3, Mode(0x80)), 9, "ChangePassword(2,password,new)", 2, 0x0902},
        {"unknown security mode", Typed(3, Mode(0x50)), 0, "", 2, 0x1A02},
        {"unlock on the drive named", Typed(4, onDisk1), 13, "Unlock(1,password)", 4, 0x0D02},
        {"bridge firmware", Typed(5, image), 0, "Image(2,5,a2V5,32,/fw.bin,none)", 1, 0},
        {"drive firmware refused", Typed(6, image), 16, "Image(2,6,a2V5,32,/fw.bin,progress)", 12,
         0x1002},
        {"firmware for the drive at the index", Typed(6, ofDrive(kDriveSerial)), 0,
         "Image(2,6,,0,,progress)", 12, 0},
        {"firmware for another drive", Typed(6, ofDrive("OTHER")), 0, "", 12, 0x0102},
        {"system area", Typed(7), 0, "Image(2,7,,0,,progress)", 12, 0},
        {"start scan", Typed(8, slot(3)), 0, "StartScan(2,3)", 14, 0},
        {"scan ended by the page", Typed(8, slot(0)), 23, "StartScan(2,0)", 15, 0x1701},
        {"no fifth slot", Typed(8, slot(4)), 0, "", 14, 0x0102},
        {"status done", Typed(9), 0, "FPStatus(2)", 17, 0},
        {"status ended by the sensor", Typed(9), 25, "FPStatus(2)", 15, 0x1901},
        {"status cancel failed", Typed(9), 12, "FPStatus(2)", 22, 0x0C02},
        {"cancel", Typed(10), 0, "CancelFP(2)", 21, 0},
        {"name a fingerprint",
         Typed(11,
               [](DriveCommand& c) {
                   c.fpIndex = 1;
                   c.fpName = "thumb";
               }),
         1, "SetFPInfo(2,1,thumb)", 19, 0x0102},
        {"no slot -1", Typed(11, slot(-1)), 0, "", 19, 0x0102},
        {"calibrate", Typed(12), 0, "Calibrate(2)", 1, 0},
        {"touch", Typed(13), 6, "Touch(2)", 1, 0x0602},
        {"sensor version", Typed(14), 0, "COSVersion(2)", 1, 0},
        {"NVMe",
         Typed(15,
               [](DriveCommand& c) {
                   c.dataIO = 1;
                   c.dataSize = 512;
                   c.filePath = "/d";
                   const uint32_t cdw[8] = {6, 1, 2, 3, 4, 5, 7, 4294967295u};
                   std::copy(cdw, cdw + 8, c.cdw);
               }),
         1, "NVMe(2,1,512,/d,6,1,2,3,4,5,7,4294967295)", 1, 0x0102},
        {"telemetry", Typed(16, [](DriveCommand& c) { c.filePath = "/t"; }), 0, "Telemetry(2,/t)",
         1, 0},
        {"operation table", Typed(2, [](DriveCommand& c) { c.text = "{}"; }), 0, "Table(0,2,{})", 1,
         0},
        {"no such operation", Typed(17), 26, "Table(0,17,)", 1, 0x1A02},
        {"no command id", DriveCommand(), 0, "", 1, 0x0102},
        {"drive index of the wrong type", Typed(4, [](DriveCommand& c) { c.diskValid = false; }), 0,
         "", 4, 0x0102},
        {"data of the wrong type", Typed(3, [](DriveCommand& c) { c.dataValid = false; }), 0, "", 2,
         0x0102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_operations.Forget();
        m_operations.outcomes.clear();
        const std::string call = c.call;
        // The text before the bracket is the name Op looks up: Unlock(1,password) scripts Unlock.
        // With no call expected there is no name to script.
        if (!call.empty()) m_operations.outcomes[call.substr(0, call.find('('))] = c.outcome;
        // Compared as a whole list, so a second result fails the case just as a missing one does.
        EXPECT_EQ(Run(c.command), (std::vector<std::pair<int, int>>{{c.requestCode, c.result}}));
        EXPECT_EQ(m_operations.Calls(),
                  call.empty() ? std::vector<std::string>{} : std::vector<std::string>{call});
    }
}

TEST_F(WorkerOperationsTest, RegistrationThatRelinkedTheDriveSaysSo) {
    // Stays set for both commands below; the first succeeds, and 0x3100 then stands in place of
    // the plain 0.
    m_operations.relink = true;
    EXPECT_EQ(Run(Typed(1)), (std::vector<std::pair<int, int>>{{3, 0x3100}}));
    // A failed registration says how it failed, re-linked or not.
    m_operations.outcomes["Register"] = 14;
    EXPECT_EQ(Run(Typed(1)), (std::vector<std::pair<int, int>>{{3, 0x0E02}}));
}

TEST_F(WorkerOperationsTest, TheOperationTableMayMoveTheRequestCode) {
    // Without this, command 2 answers with request code 1; the moved code must hold for success
    // and for failure.
    m_operations.movedRequestCode = 7;
    EXPECT_EQ(Run(Typed(2)), (std::vector<std::pair<int, int>>{{7, 0}}));
    m_operations.outcomes["Table"] = 1;
    EXPECT_EQ(Run(Typed(2)), (std::vector<std::pair<int, int>>{{7, 0x0102}}));
}

TEST_F(WorkerOperationsTest, ScanStatusesArriveBeforeTheResult) {
    // Five statuses raise four events, 16 for each 8 and 18 for two of the other three, and then
    // the result 17 follows.
    m_operations.fingerPrintStatuses = {8, 3, 6, 65, 8};
    EXPECT_EQ(Run(Typed(9)),
              (std::vector<std::pair<int, int>>{{16, 0}, {18, 0}, {18, 0}, {16, 0}, {17, 0}}));
}

// The operations are handed the worker's own copy of each password: once the
// command has ended, for whatever reason, that copy holds nothing.
TEST_F(WorkerOperationsTest, PasswordsAreGoneOnceTheCommandEnds) {
    // One command for each operation that takes a password; mode 0xC0 would lead to the same one
    // as 0x30.
    const DriveCommand commands[] = {
        Typed(1),
        Typed(3, Mode(0x10)),
        Typed(3, Mode(0x20)),
        Typed(3, Mode(0x30)),
        Typed(3, Mode(0x40)),
        Typed(3, Mode(0x60)),
        Typed(3, Mode(0x80)),
        Typed(4),
    };
    // Once with success and once with failure, since the clearing must not depend on how the
    // operation ended.
    for (const int32_t outcome : {0, 10}) {
        for (const DriveCommand& command : commands) {
            SCOPED_TRACE(std::to_string(command.commandId) + "/" + std::to_string(command.mode) +
                         " outcome " + std::to_string(outcome));
            m_operations.Forget();
            for (const char* name : {"Register", "ChangeName", "SecurityOff", "ReadyToEnroll",
                                     "SecurityOn", "DeleteAllFP", "ChangePassword", "Unlock"})
                m_operations.outcomes[name] = outcome;
            Run(command);
            // Run has waited for the end, so the worker is no longer using the texts behind these
            // addresses.
            const std::vector<const WipingText*> seen = m_operations.PasswordsSeen();
            ASSERT_FALSE(seen.empty());
            for (const WipingText* password : seen) {
                EXPECT_TRUE(password->empty());
                // Looks at the characters too, as a length of 0 alone would not show that the
                // first one is gone.
                EXPECT_STREQ(password->c_str(), "");
            }
        }
    }
}

TEST_F(WorkerOperationsTest, ASecondCommandIsRefusedWhileOneRuns) {
    TestGate gate;
    m_operations.gate = &gate;
    ASSERT_EQ(m_worker.Start(Typed(4), CommandDestination{m_target, nullptr}, {}),
              CRDSKLogicThread::StartResult::Started);
    // From here on the first operation is known to be running and held at the gate, so the second
    // Start meets a busy worker whatever the timing.
    ASSERT_TRUE(gate.WaitArrived());
    EXPECT_TRUE(m_worker.IsBusy());
    EXPECT_EQ(m_worker.Start(Typed(3, Mode(0x20)), CommandDestination{m_target, nullptr}, {}),
              CRDSKLogicThread::StartResult::Busy);
    // Has to come before WaitForEnd, which would otherwise wait for an operation that is itself
    // waiting at the gate.
    gate.Open();
    m_worker.WaitForEnd();
    EXPECT_FALSE(m_worker.IsBusy());
    // Only the first ran, and only its result arrived.
    EXPECT_EQ(m_operations.Calls(), (std::vector<std::string>{"Unlock(2,password)"}));
    std::vector<std::pair<int, int>> received;
    for (const RecordingPage::Received& r : m_page.Drain()) received.emplace_back(r.id, r.value);
    EXPECT_EQ(received, (std::vector<std::pair<int, int>>{{4, 0}}));
    // The worker takes the next command once the first has ended.
    m_operations.gate = nullptr;
    // The result {4, 0} is still in the page's list; Run counts it first and leaves it out.
    EXPECT_EQ(Run(Typed(3, Mode(0x20))), (std::vector<std::pair<int, int>>{{2, 0}}));
}

TEST_F(WorkerOperationsTest, ADetachedPageGetsNothingAndTheWorkerGoesOn) {
    // Detached before the command starts: the operation still runs and the worker still ends
    // normally, and only the delivery falls away.
    m_target->Detach();
    EXPECT_TRUE(Run(Typed(4)).empty());
    EXPECT_EQ(m_operations.Calls(), (std::vector<std::string>{"Unlock(2,password)"}));
}

// Without a page, the result goes to the message thread as message 20003,
// and an image update's progress as message 10004 over the row's files.
class WorkerMessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_bus.Run());
        // One handler serves both ids and keeps one list, so the order between progress and result
        // can be checked.
        for (const int32_t id : {MSG_BL_RESPONSE, MSG_UPDATE_PROGRESS})
            m_bus.RegisterMsgHandler(id, [this](int32_t msg, std::string text) {
                Json::Value root;
                std::istringstream in(text);
                EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr));
                std::lock_guard<std::mutex> guard(m_lock);
                m_messages.emplace_back(msg, root["CommandDetails"]["CommandData"]);
                m_cond.notify_all();
                return 0;
            });
    }
    std::vector<std::pair<int32_t, Json::Value>> WaitForResult() {
        std::unique_lock<std::mutex> lock(m_lock);
        // The wait ends when the newest message is a result. Progress alone does not end it, so
        // what came before the result is in the copy.
        EXPECT_TRUE(WaitUntil(m_cond, lock, [this] {
            return !m_messages.empty() && m_messages.back().first == MSG_BL_RESPONSE;
        })) << "no result reached the message thread";
        return m_messages;
    }

    // Destroyed in reverse: the worker ends before the loop it posts to, and
    // the loop before what its handlers write.
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<std::pair<int32_t, Json::Value>> m_messages;
    RDSK_MessageHandler m_bus;
    RecordingOperations m_operations;
    CRDSKLogicThread m_worker{m_operations};
};

TEST_F(WorkerMessagesTest, ResultAndProgressGoToTheMessageThread) {
    // Reports half of the file and then fails with 16, so one command yields a progress message
    // and a failed result. It overrides only the image update.
    class ProgressOperations : public RecordingOperations {
    public:
        int32_t ExecuteImageUpdate(int32_t, uint16_t, const std::string&, uint32_t,
                                   const std::string&, ProgressFunction progress) override {
            if (progress) progress(50);
            return 16;
        }
    } operations;
    // A worker of its own, over these operations; the fixture's worker takes no part. Declared
    // after them, it is destroyed first.
    CRDSKLogicThread worker(operations);
    ASSERT_EQ(worker.Start(Typed(6,
                                 [](DriveCommand& c) {
                                     c.buttonIdx = 3;
                                     c.totalCnt = 2;
                                     c.remainCnt = 1;
                                 }),
                           CommandDestination{nullptr, &m_bus}, {}),
              CRDSKLogicThread::StartResult::Started);
    const std::vector<std::pair<int32_t, Json::Value>> messages = WaitForResult();
    // The result can arrive before the worker has finished, so its arrival alone does not prove
    // that the command is over.
    worker.WaitForEnd();
    // The indexing below needs both messages. With one of two files left, half of it makes 50 + 25
    // = 75, and 16 is 0x10, hence 0x1002.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].first, MSG_UPDATE_PROGRESS);
    EXPECT_EQ(messages[0].second["ButtonIdx"].asInt(), 3);
    EXPECT_EQ(messages[0].second["Progress"].asInt(), 75);
    EXPECT_EQ(messages[1].second["ReqMsg"].asInt(), 12);
    EXPECT_EQ(messages[1].second["Result"].asInt(), 0x1002);
}

TEST_F(WorkerMessagesTest, WithAPageTheMessageThreadGetsNothing) {
    RecordingPage page;
    ASSERT_EQ(
        m_worker.Start(Typed(4), CommandDestination{RDSKEventDestination::Make(&page), &m_bus}, {}),
        CRDSKLogicThread::StartResult::Started);
    // page is local and goes before the fixture's worker, so the command must have ended before
    // the test returns.
    m_worker.WaitForEnd();
    ASSERT_EQ(page.Drain().size(), 1u);
    EXPECT_EQ(page.Drain()[0].id, 4);
    // Nothing went to the message thread: a command sent after it shows
    // only its own result there.
    ASSERT_EQ(m_worker.Start(Typed(10), CommandDestination{nullptr, &m_bus}, {}),
              CRDSKLogicThread::StartResult::Started);
    const std::vector<std::pair<int32_t, Json::Value>> messages = WaitForResult();
    m_worker.WaitForEnd();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].second["ReqMsg"].asInt(), 21);
}

}  // namespace
