// Speed of our SHA-256, AES-256 and RSA-2048 private operation next to
// OpenSSL's on the same data, with the ratio of each pair printed at the end.
// Every figure is CPU time per iteration (the machine's other load does not
// count), and each ratio compares the same operation: encryption with
// encryption, decryption with decryption, our table path with OpenSSL's
// integer path and our AES-instruction path with OpenSSL's.

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/crypto/Aes.h"
#include "support/crypto/DataKey.h"
#include "support/crypto/Rsa.h"
#include "support/crypto/Sha2.h"

namespace {

// A multiple of the 16-byte AES block, giving exactly 65536 blocks, so the block loops end evenly
// and the cipher needs no padding.
constexpr size_t kBufferSize = 1 << 20;  // 1 MiB for the hash and cipher runs
// RunGenericChild sets this in the child's environment before exec. main tests only whether it
// exists, not its value.
constexpr const char* kChildVariable = "RDSK_BENCH_GENERIC_CHILD";
// The benchmarks a child with every CPU extension masked runs.
constexpr const char* kGenericFilter = "^(sha256/openssl|aes256_ecb/openssl|aes256_ecb_decrypt/openssl)$";

// Fills a buffer from a fixed seed, so every run and the child process work on identical bytes.
// Sizes share a prefix: TestData(32) equals the first 32 bytes of the 1 MiB buffer.
std::vector<uint8_t> TestData(size_t size) {
    std::vector<uint8_t> data(size);
    uint32_t x = 0x12345678;
    for (auto& b : data) {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of a generator modulo 2^32 repeat after short
        // periods. The first step gives x = 1967335287, so the first byte is 0x75.
        b = uint8_t(x >> 24);
    }
    return data;
}

// Built on the first call and then shared by all hash and cipher runs, so both sides of a ratio
// read the same memory.
const std::vector<uint8_t>& Buffer() {
    static const std::vector<uint8_t> data = TestData(kBufferSize);
    return data;
}

const std::vector<uint8_t>& AesKey() {
    static const std::vector<uint8_t> key = TestData(32);
    return key;
}

// Call it after the timing loop, when the iteration count is final; the library divides the total
// by the elapsed time to show throughput.
void SetBytes(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// --- SHA-256 -------------------------------------------------------------------

void OurSha256(benchmark::State& state) {
    uint8_t digest[32];
    for (auto _ : state) {
        Sha256Context context;
        Sha256Init(&context);
        Sha256Update(&context, Buffer().data(), Buffer().size());
        Sha256Final(&context, digest);
        // Makes the compiler treat the digest as used; otherwise it could drop work whose result
        // nobody reads.
        benchmark::DoNotOptimize(digest);
    }
    SetBytes(state, kBufferSize);
}

void OpenSslSha256(benchmark::State& state) {
    uint8_t digest[32];
    unsigned int size = 0;
    for (auto _ : state) {
        // The one-shot call sets up, hashes and finishes in one go, matching the Init, Update and
        // Final that OurSha256 times in each iteration.
        EVP_Digest(Buffer().data(), Buffer().size(), digest, &size, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    SetBytes(state, kBufferSize);
}

// --- AES-256 -------------------------------------------------------------------

void OurAesScheduleOnce(benchmark::State& state) {
    std::vector<uint8_t> out(kBufferSize);
    uint32_t schedule[kAesMaxScheduleWords];
    // Expanded before the timing loop, so the figure covers the block function alone, called 65536
    // times per iteration.
    const int rounds = AesExpandEncryptKey(schedule, AesKey().data(), 256);
    for (auto _ : state) {
        for (size_t at = 0; at < kBufferSize; at += 16) {
            AesEncryptBlock(schedule, rounds, Buffer().data() + at, out.data() + at);
        }
        benchmark::DoNotOptimize(out.data());
    }
    SetBytes(state, kBufferSize);
}

void OurAesPerBlock(benchmark::State& state) {
    std::vector<uint8_t> out(kBufferSize);
    for (auto _ : state) {
        for (size_t at = 0; at < kBufferSize; at += 16) {
            // Takes the raw key on each call instead of a prepared schedule, and the output comes
            // first here, whereas AesEncryptBlock takes the input first.
            Aes256EncryptBlock(out.data() + at, Buffer().data() + at, AesKey().data());
        }
        benchmark::DoNotOptimize(out.data());
    }
    SetBytes(state, kBufferSize);
}

void OurAesEncryptBuffer(benchmark::State& state) {
    for (auto _ : state) {
        // The result is a new vector in each iteration, so its allocation and release are part of
        // the measured time.
        std::vector<uint8_t> out = AesEncryptBuffer(Buffer().data(), Buffer().size());
        benchmark::DoNotOptimize(out.data());
    }
    SetBytes(state, kBufferSize);
}

// The whole buffer in one call, on whichever path the block functions take
// now (the CPU's AES instructions where present).
void OurAesEcbBlocks(benchmark::State& state, bool decrypt) {
    std::vector<uint8_t> out(kBufferSize);
    uint32_t schedule[kAesMaxScheduleWords];
    // Encryption and decryption need different schedules, so the one expanded here must match the
    // direction of the block call in the loop.
    const int rounds = decrypt ? AesExpandDecryptKey(schedule, AesKey().data(), 256)
                               : AesExpandEncryptKey(schedule, AesKey().data(), 256);
    for (auto _ : state) {
        if (decrypt)
            AesEcbDecryptBlocks(schedule, rounds, Buffer().data(), out.data(), kBufferSize / 16);
        else
            AesEcbEncryptBlocks(schedule, rounds, Buffer().data(), out.data(), kBufferSize / 16);
        benchmark::DoNotOptimize(out.data());
    }
    SetBytes(state, kBufferSize);
}

void OurAesEcbEncryptBlocks(benchmark::State& state) {
    OurAesEcbBlocks(state, false);
}
void OurAesEcbDecryptBlocks(benchmark::State& state) {
    OurAesEcbBlocks(state, true);
}

// The same with the AES instructions turned off: the tables alone.
void OurAesEcbBlocksTables(benchmark::State& state, bool decrypt) {
    // Switched off before OurAesEcbBlocks expands the key, so that the schedule and the blocks are
    // both handled under the same setting. It is switched on again afterwards because later
    // benchmarks in this process measure the instruction path.
    AesAllowHardware(false);
    OurAesEcbBlocks(state, decrypt);
    AesAllowHardware(true);
}
void OurAesEcbEncryptBlocksTables(benchmark::State& state) {
    OurAesEcbBlocksTables(state, false);
}
void OurAesEcbDecryptBlocksTables(benchmark::State& state) {
    OurAesEcbBlocksTables(state, true);
}

// OpenSSL's ECB over the whole buffer in one call, either way.
void OpenSslAesEcb(benchmark::State& state, bool decrypt) {
    // Leaves one spare block, since an EVP update may in general write up to a block more than its
    // input.
    std::vector<uint8_t> out(kBufferSize + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, AesKey().data(), nullptr, decrypt ? 0 : 1);
    // Without this, decryption would hold back the last block for a final call and output only
    // 65535 blocks. With padding off, one update handles the whole buffer, and arbitrary bytes can
    // be decrypted without a padding check.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        int length = 0;
        // ECB carries nothing from block to block, so the same context can be used again in each
        // iteration without a new init.
        EVP_CipherUpdate(ctx, out.data(), &length, Buffer().data(), int(kBufferSize));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    SetBytes(state, kBufferSize);
}
void OpenSslAesEcbEncrypt(benchmark::State& state) {
    OpenSslAesEcb(state, false);
}
void OpenSslAesEcbDecrypt(benchmark::State& state) {
    OpenSslAesEcb(state, true);
}

// --- RSA-2048 private operation ------------------------------------------------

struct RsaKey {
    EVP_PKEY* pkey = nullptr;       // with its CRT values: OpenSSL's default path
    EVP_PKEY* pkeyNoCrt = nullptr;  // n, e and d only, like our interface
    // Big-endian bytes at fixed widths of 256, 3 and 256, padded with leading zeros where the
    // number is shorter.
    std::vector<uint8_t> n, e, d;
    std::vector<uint8_t> input;  // a value below n
};

// Reads one number of the key as exactly length big-endian bytes. Starting from a null pointer
// makes OpenSSL allocate the BIGNUM, which this function then owns; it is wiped on release because
// it may be the private exponent.
std::vector<uint8_t> Param(EVP_PKEY* pkey, const char* name, size_t length) {
    BIGNUM* value = nullptr;
    EVP_PKEY_get_bn_param(pkey, name, &value);
    std::vector<uint8_t> out(length);
    BN_bn2binpad(value, out.data(), int(length));
    BN_clear_free(value);
    return out;
}

// Generates the key pair once, on first use, and keeps both OpenSSL keys for the life of the
// process. The benchmarks call this before their timing loops, so generation is not measured.
const RsaKey& Key() {
    static const RsaKey key = [] {
        RsaKey k;
        k.pkey = EVP_RSA_gen(2048);
        k.n = Param(k.pkey, OSSL_PKEY_PARAM_RSA_N, 256);
        // Three bytes hold OpenSSL's default exponent 65537, which is 01 00 01.
        k.e = Param(k.pkey, OSSL_PKEY_PARAM_RSA_E, 3);
        k.d = Param(k.pkey, OSSL_PKEY_PARAM_RSA_D, 256);
        // Rebuilds the key from n, e and d only. Lacking the primes and CRT values, OpenSSL must
        // do one full-size exponentiation with d, as our function does.
        OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
        BIGNUM* n = BN_bin2bn(k.n.data(), 256, nullptr);
        BIGNUM* e = BN_bin2bn(k.e.data(), 3, nullptr);
        BIGNUM* d = BN_bin2bn(k.d.data(), 256, nullptr);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d);
        // The builder keeps references to the pushed BIGNUMs until this call, so they may be freed
        // only after it.
        OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
        EVP_PKEY_fromdata_init(ctx);
        EVP_PKEY_fromdata(ctx, &k.pkeyNoCrt, EVP_PKEY_KEYPAIR, params);
        EVP_PKEY_CTX_free(ctx);
        OSSL_PARAM_free(params);
        OSSL_PARAM_BLD_free(bld);
        BN_free(n);
        BN_free(e);
        BN_clear_free(d);
        k.input = TestData(256);
        // The raw operation needs an input below n. A 2048-bit n is at least 2^2047, while a zero
        // first byte keeps the input below 2^2040.
        k.input[0] = 0;
        return k;
    }();
    return key;
}

void OurRsaPrivate(benchmark::State& state) {
    const RsaKey& key = Key();
    std::vector<uint8_t> out(256);
    // Neither side uses padding, so the ratio compares the private exponentiation and not the
    // unpadding.
    const uint32_t raw = RsaPaddingWord(RSA_PAD_NONE, RSA_HASH_SHA256);
    for (auto _ : state) {
        size_t length = 0;
        const int status = RsaDecrypt(raw, key.n.data(), 256, key.d.data(), 256, key.input.data(),
                                      256, out.data(), &length);
        if (status != 0) state.SkipWithError("private operation failed");
        benchmark::DoNotOptimize(out.data());
    }
}

// Times the raw private operation on whichever key it is given; the two wrappers below pass the
// key with CRT values and the one without.
void OpenSslPrivate(benchmark::State& state, EVP_PKEY* pkey) {
    const RsaKey& key = Key();
    std::vector<uint8_t> out(256);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    // The padding mode belongs to the decrypt operation, so it can be set only after
    // EVP_PKEY_decrypt_init.
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    for (auto _ : state) {
        // The call reads this as the room in the output buffer and overwrites it with the length
        // written, so it is set again before each operation.
        size_t length = out.size();
        if (EVP_PKEY_decrypt(ctx, out.data(), &length, key.input.data(), 256) != 1) {
            state.SkipWithError("OpenSSL private operation failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    EVP_PKEY_CTX_free(ctx);
}

void OpenSslRsaPrivate(benchmark::State& state) {
    OpenSslPrivate(state, Key().pkey);
}
void OpenSslRsaPrivateNoCrt(benchmark::State& state) {
    OpenSslPrivate(state, Key().pkeyNoCrt);
}

// --- Results and ratios --------------------------------------------------------

// Collects the CPU time per iteration of every run; prints through the console
// reporter too unless it is quiet (the child copy).
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    explicit CollectingReporter(bool quiet) : quiet_(quiet) {}
    bool ReportContext(const Context& context) override {
        // Returning true lets the benchmarks go ahead. The quiet copy prints no header, because
        // its standard output is the pipe the parent parses.
        return quiet_ ? true : ConsoleReporter::ReportContext(context);
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Skips aggregate rows such as mean and median, which appear with repetitions, and
            // runs with no iterations, which would divide by zero.
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            // The accumulated time is in seconds whatever unit the console shows: 0.5 s over 250
            // iterations is stored as 0.002. When a name is repeated, the last run wins.
            seconds[run.benchmark_name()] = run.cpu_accumulated_time / double(run.iterations);
        }
        if (!quiet_) ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;

private:
    bool quiet_;
};

// Runs a copy of this program with every CPU extension of OpenSSL masked and
// reads back its "name seconds" lines.
std::map<std::string, double> RunGenericChild(const char* self) {
    // Stays empty when the pipe cannot be made or the child prints nothing; the generic ratios
    // then show as not measured.
    std::map<std::string, double> results;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return results;
    const pid_t child = fork();
    if (child == 0) {
        // From here on, whatever the child prints goes to the parent. The original descriptors are
        // closed once standard output refers to the pipe.
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        // OpenSSL reads this variable when it starts up, so changing it in the running process
        // would have no effect. That is why a fresh copy is executed and the variable is set
        // before execl.
        setenv("OPENSSL_ia32cap", "0:0", 1);
        setenv(kChildVariable, "1", 1);
        // Passes only the program name, so the parent's command-line options do not reach the
        // child; main builds the child's own filter.
        execl("/proc/self/exe", self, static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit leaves without flushing the output buffer inherited
        // from the parent, which would otherwise end up in the pipe.
        _exit(127);
    }
    // The parent must drop its own write end, or the reading loop would never see the end of the
    // data after the child exits.
    close(pipeFds[1]);
    FILE* in = fdopen(pipeFds[0], "r");
    // Room for the 255 characters the scan accepts plus the terminating zero.
    char name[256];
    double value = 0;
    while (in != nullptr && std::fscanf(in, "%255s %lf", name, &value) == 2) results[name] = value;
    if (in != nullptr) std::fclose(in);
    int status = 0;
    // Waits only after the pipe has been read to its end; waiting first could hang both processes
    // if the child filled the pipe.
    waitpid(child, &status, 0);
    return results;
}

// Looks up both times by name and prints ours divided by theirs. A target of 0 means the ratio is
// for information only. For example, 0.003 s against 0.0025 s prints 1.20x, which meets a target
// of 1.5.
void PrintRatio(const std::map<std::string, double>& s, const char* label, const char* ours,
                const char* theirs, double target) {
    const auto a = s.find(ours);
    const auto b = s.find(theirs);
    // A benchmark left out by a command-line filter has no entry, so its ratio is reported as
    // missing instead of dividing by nothing.
    if (a == s.end() || b == s.end() || b->second <= 0) {
        std::printf("%-58s  (not measured)\n", label);
        return;
    }
    const double ratio = a->second / b->second;
    if (target > 0) {
        std::printf("%-58s %6.2fx  (target <= %.1fx: %s)\n", label, ratio, target,
                    ratio <= target ? "met" : "NOT met");
    } else {
        std::printf("%-58s %6.2fx\n", label, ratio);
    }
}

}  // namespace

// Runs in two roles. The parent measures everything, then starts the child and prints the ratios;
// the child measures only the OpenSSL hash and cipher runs and prints plain lines for the parent.
int main(int argc, char** argv) {
    const bool child = std::getenv(kChildVariable) != nullptr;
    // Registered before the roles split, as both need them. The names are also lookup keys:
    // renaming one means changing the PrintRatio calls and, for those the child runs,
    // kGenericFilter.
    benchmark::RegisterBenchmark("sha256/ours", OurSha256);
    benchmark::RegisterBenchmark("sha256/openssl", OpenSslSha256);
    benchmark::RegisterBenchmark("aes256_ecb/ours_schedule_once", OurAesScheduleOnce);
    benchmark::RegisterBenchmark("aes256_ecb/ours_schedule_per_block", OurAesPerBlock);
    benchmark::RegisterBenchmark("aes256_ecb/ours_AesEncryptBuffer", OurAesEncryptBuffer);
    benchmark::RegisterBenchmark("aes256_ecb/ours_ecb_encrypt_blocks", OurAesEcbEncryptBlocks);
    benchmark::RegisterBenchmark("aes256_ecb/ours_ecb_encrypt_blocks_tables",
                                 OurAesEcbEncryptBlocksTables);
    benchmark::RegisterBenchmark("aes256_ecb/openssl", OpenSslAesEcbEncrypt);
    benchmark::RegisterBenchmark("aes256_ecb_decrypt/ours_ecb_decrypt_blocks",
                                 OurAesEcbDecryptBlocks);
    benchmark::RegisterBenchmark("aes256_ecb_decrypt/ours_ecb_decrypt_blocks_tables",
                                 OurAesEcbDecryptBlocksTables);
    benchmark::RegisterBenchmark("aes256_ecb_decrypt/openssl", OpenSslAesEcbDecrypt);
    benchmark::RegisterBenchmark("rsa2048_private/ours", OurRsaPrivate)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("rsa2048_private/openssl", OpenSslRsaPrivate)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("rsa2048_private/openssl_without_crt", OpenSslRsaPrivateNoCrt)
        ->Unit(benchmark::kMicrosecond);

    if (child) {
        std::string filter = std::string("--benchmark_filter=") + kGenericFilter;
        char* childArgv[] = {argv[0], filter.data(), nullptr};
        // Initialize removes the options it recognises and lowers the count, so it needs a
        // variable and a writable argument array.
        int childArgc = 2;
        benchmark::Initialize(&childArgc, childArgv);
        CollectingReporter quiet(true);
        benchmark::RunSpecifiedBenchmarks(&quiet);
        for (const auto& [name, seconds] : quiet.seconds)
            std::printf("%s %.12g\n", name.c_str(), seconds);
        return 0;
    }

    // Takes the library's own options out of argv; whatever is left over is unknown and ends the
    // program with code 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CollectingReporter reporter(false);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::map<std::string, double> s = reporter.seconds;
    std::printf("\nOpenSSL with every CPU extension masked (OPENSSL_ia32cap=0:0):\n");
    // The child starts only after the parent's own runs are over, so the two do not compete for
    // the processor while measuring.
    for (const auto& [name, seconds] : RunGenericChild(argv[0])) {
        // The suffix keeps the masked figures beside the default ones: the child's
        // "sha256/openssl" becomes "sha256/openssl_generic".
        s[name + "_generic"] = seconds;
        std::printf("  %-40s %10.1f us\n", (name + "_generic").c_str(), seconds * 1e6);
    }
    std::printf("\nRatios (our time / OpenSSL's time; below 1 means ours is faster):\n");
    PrintRatio(s, "SHA-256 vs OpenSSL generic", "sha256/ours", "sha256/openssl_generic", 1.5);
    PrintRatio(s, "SHA-256 vs OpenSSL default", "sha256/ours", "sha256/openssl", 0);
    PrintRatio(s, "AES-256 block, schedule once vs OpenSSL generic",
               "aes256_ecb/ours_schedule_once", "aes256_ecb/openssl_generic", 1.0);
    PrintRatio(s, "AES-256 block, schedule per block vs OpenSSL generic",
               "aes256_ecb/ours_schedule_per_block", "aes256_ecb/openssl_generic", 0);
    PrintRatio(s, "AesEncryptBuffer 1 MiB vs OpenSSL generic", "aes256_ecb/ours_AesEncryptBuffer",
               "aes256_ecb/openssl_generic", 0);
    PrintRatio(s, "AES-256 block, schedule once vs OpenSSL default",
               "aes256_ecb/ours_schedule_once", "aes256_ecb/openssl", 0);
    PrintRatio(s, "AES-256 ECB encrypt, AES instructions, vs OpenSSL default",
               "aes256_ecb/ours_ecb_encrypt_blocks", "aes256_ecb/openssl", 0);
    PrintRatio(s, "AES-256 ECB decrypt, AES instructions, vs OpenSSL default",
               "aes256_ecb_decrypt/ours_ecb_decrypt_blocks", "aes256_ecb_decrypt/openssl", 0);
    // The table-only runs are set against the masked child, so neither side uses AES instructions.
    PrintRatio(s, "AES-256 ECB encrypt, tables only, vs OpenSSL generic",
               "aes256_ecb/ours_ecb_encrypt_blocks_tables", "aes256_ecb/openssl_generic", 0);
    PrintRatio(s, "AES-256 ECB decrypt, tables only, vs OpenSSL generic",
               "aes256_ecb_decrypt/ours_ecb_decrypt_blocks_tables",
               "aes256_ecb_decrypt/openssl_generic", 0);
    // OpenSSL's default path uses the CRT values, replacing one full-size exponentiation with two
    // half-size ones, while ours gets only n and d. The target therefore allows three times its
    // time; the next ratio compares like with like.
    PrintRatio(s, "RSA-2048 private vs OpenSSL default", "rsa2048_private/ours",
               "rsa2048_private/openssl", 3.0);
    PrintRatio(s, "RSA-2048 private vs OpenSSL without CRT", "rsa2048_private/ours",
               "rsa2048_private/openssl_without_crt", 0);
    benchmark::Shutdown();
    return 0;
}
