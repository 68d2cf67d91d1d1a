/*
 * Checks the SHA-256 code against fixed digests and OpenSSL's EVP_Digest, once for each internal
 * form the processor supports, feeding messages in pieces of many sizes so that part-filled
 * blocks, padding and block edges are all reached. The parameterized suite calls the internal
 * sha256Update and sha256Final with an explicit form, while the plain tests go through the public
 * operations, which use whatever selectedForm reports. Tests that switch forms with useForm or
 * useFormNamed record the form in force first and restore it at the end, because that choice is
 * shared with every later test in the process.
 */
#include "disc/sha256.h"
#include "disc/sha256_internal.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace gravik {
namespace {

using sha256_internal::Form;

// Feeds the message in consecutive pieces of `piece` bytes with a shorter last one, e.g. 100 bytes
// at 64 give updates of 64 and 36; an empty message makes no update, so only init and final run,
// and a nonempty message needs a nonzero piece for the loop to advance.
std::string hashInPieces(Form form, const std::string& message, std::size_t piece)
{
    Sha256Context context;
    sha256Init(context);
    for (std::size_t at = 0; at < message.size(); at += piece)
        sha256_internal::sha256Update(form, context, message.data() + at, std::min(piece, message.size() - at));
    return digestToHex(sha256_internal::sha256Final(form, context));
}

// The reference digest; the expectations check that the call succeeds and writes exactly as many
// bytes as a Sha256Digest holds.
Sha256Digest opensslDigest(const std::uint8_t* data, std::size_t size)
{
    Sha256Digest digest{};
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data, size, digest.data(), &length, EVP_sha256(), nullptr), 1);
    EXPECT_EQ(length, digest.size());
    return digest;
}

// Each test runs once with each form; a form this processor lacks is skipped.
class Sha256FormTest : public ::testing::TestWithParam<Form> {
protected:
    // Skipping here stops the test before its body runs, so no unsupported compression code is
    // reached.
    void SetUp() override
    {
        if (!sha256_internal::formSupported(GetParam()))
            GTEST_SKIP() << "this processor has no " << sha256_internal::formName(GetParam());
    }
};

TEST_P(Sha256FormTest, PublishedVectors)
{
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 20));
        // Piece sizes sit just below, at and just above the 56-byte padding limit and the 64-byte
        // block, plus one piece big enough to take the longest message in a single update.
        for (std::size_t piece : {std::size_t{1}, std::size_t{55}, std::size_t{56}, std::size_t{63},
                                  std::size_t{64}, std::size_t{65}, std::size_t{1'000'000}}) {
            // Leaves out the million single-byte updates of the long message; the other piece
            // sizes still cover it.
            if (piece == 1 && c.message.size() > 1000)
                continue;
            EXPECT_EQ(hashInPieces(GetParam(), c.message, piece), c.digest) << "pieces of " << piece;
        }
    }
}

TEST_P(Sha256FormTest, PaddingAtEveryLengthAroundTheBlockEdges)
{
    // 55 bytes leave room for the length in the last block, 56 to 63 need one more.
    std::string message;
    for (std::size_t length = 0; length <= 200; ++length) {
        SCOPED_TRACE(length);
        const auto expected = opensslDigest(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
        // A piece as long as the message means one update; the max keeps the piece nonzero at
        // length 0, where the loop does not run at all.
        EXPECT_EQ(hashInPieces(GetParam(), message, std::max<std::size_t>(message.size(), 1)), digestToHex(expected));
        // Letters cycle from 'a' to 'z', so after 26 bytes the pattern starts over.
        message += static_cast<char>('a' + length % 26);
    }
}

TEST_P(Sha256FormTest, RandomMessagesInRandomPiecesMatchOpenSsl)
{
    std::mt19937_64 random(20240229);
    for (int trial = 0; trial < 300; ++trial) {
        // Mostly short messages around the block edges, some of several kibibytes.
        const std::size_t size = trial % 10 == 0 ? random() % 70'000 : random() % 300;
        std::vector<std::uint8_t> message(size);
        for (auto& byte : message)
            byte = static_cast<std::uint8_t>(random());
        SCOPED_TRACE(::testing::Message() << "trial " << trial << ", " << size << " bytes");

        Sha256Context context;
        sha256Init(context);
        std::size_t at = 0;
        while (at < size) {
            // Pieces of 0 bytes too, and pieces that end inside and across blocks.
            const std::size_t limit = random() % 4 == 0 ? 4096 : 130;
            // A piece is drawn from 0 to 4096 bytes about a quarter of the time and from 0 to 130
            // otherwise, then cut to what is left of the message.
            const std::size_t piece = std::min<std::size_t>(random() % (limit + 1), size - at);
            sha256_internal::sha256Update(GetParam(), context, message.data() + at, piece);
            at += piece;
            // After any update the block buffer holds less than one whole 64-byte block, since
            // full blocks must already have been compressed.
            ASSERT_LE(context.blockFill, 63u);
        }
        EXPECT_EQ(sha256_internal::sha256Final(GetParam(), context), opensslDigest(message.data(), size));
        // Finalizing must leave the block empty, whatever it held before.
        EXPECT_EQ(context.blockFill, 0u);
    }
}

// A zero-length update leaves the count at 0; 70 + 930 = 1000 bytes give 8000 bits and 1000 % 64 =
// 40 bytes waiting in the block.
TEST_P(Sha256FormTest, BitCountGrowsByEightPerByte)
{
    Sha256Context context;
    sha256Init(context);
    const std::string bytes(1000, 'x');
    sha256_internal::sha256Update(GetParam(), context, bytes.data(), 0);
    EXPECT_EQ(context.bitCount, 0u);
    sha256_internal::sha256Update(GetParam(), context, bytes.data(), 70);
    sha256_internal::sha256Update(GetParam(), context, bytes.data(), 930);
    EXPECT_EQ(context.bitCount, 8000u);
    EXPECT_EQ(context.blockFill, 1000u % 64);
}

// Compresses the same random eight-word state and the same one to five blocks with the portable
// function and with the chosen form's compressFunction, and requires identical words after.
TEST_P(Sha256FormTest, CompressesAnyStateAndBlocksAsThePortableFormDoes)
{
    if (GetParam() == Form::Portable)
        GTEST_SKIP() << "the portable form is the reference here";
    // Arbitrary states, not only the initial one, and runs of one to five blocks, so
    // that a form taking blocks in pairs also meets a single block left over.
    std::mt19937_64 random(7);
    for (int trial = 0; trial < 2000; ++trial) {
        std::array<std::uint32_t, 8> portable;
        for (auto& word : portable)
            word = static_cast<std::uint32_t>(random());
        auto other = portable;
        const std::size_t blocks = 1 + random() % 5;
        std::vector<std::uint8_t> data(64 * blocks);
        for (auto& byte : data)
            byte = static_cast<std::uint8_t>(random());
        sha256_internal::compressPortable(portable, data.data(), blocks);
        sha256_internal::compressFunction(GetParam())(other, data.data(), blocks);
        ASSERT_EQ(portable, other) << "trial " << trial << ", " << blocks << " blocks";
    }
}

// Gives each instantiation a readable suffix; the return after the switch covers a value that
// matches none of its cases.
std::string formTestName(const ::testing::TestParamInfo<Form>& form)
{
    switch (form.param) {
    case Form::Portable:
        return "Portable";
    case Form::Ssse3:
        return "Ssse3";
    case Form::Avx2:
        return "Avx2";
    case Form::ShaNi:
        return "ShaNi";
    }
    return "Unknown";
}

// Every form is instantiated; those the processor lacks are skipped in SetUp.
INSTANTIATE_TEST_SUITE_P(EveryForm, Sha256FormTest, ::testing::ValuesIn(sha256_internal::ALL_FORMS), formTestName);

// The supported forms in the order ALL_FORMS lists them.
std::vector<Form> supportedForms()
{
    std::vector<Form> forms;
    for (Form form : sha256_internal::ALL_FORMS)
        if (sha256_internal::formSupported(form))
            forms.push_back(form);
    return forms;
}

TEST(Sha256, FormsCanTakeTurnsOnOneContext)
{
    // Every form keeps the state as H0..H7, so a message may be carried on by another.
    std::string message(10'000, '\0');
    for (std::size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<char>(i * 131 + 7);
    const std::vector<Form> forms = supportedForms();
    Sha256Context context;
    sha256Init(context);
    std::size_t at = 0;
    for (std::size_t turn = 0; at < message.size(); ++turn) {
        // Pieces of odd lengths, so that every form also starts from a part-filled block.
        const std::size_t piece = std::min<std::size_t>(1111 + 64 * turn, message.size() - at);
        // Forms take turns in rotation, and the last supported form finalizes.
        sha256_internal::sha256Update(forms[turn % forms.size()], context, message.data() + at, piece);
        at += piece;
    }
    EXPECT_EQ(sha256_internal::sha256Final(forms.back(), context),
              opensslDigest(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
}

// Later entries in the list win, so ShaNi is chosen whenever supported, then Avx2, then Ssse3;
// with none, Portable remains.
Form fastestSupportedForm()
{
    Form fastest = Form::Portable;
    for (Form form : {Form::Ssse3, Form::Avx2, Form::ShaNi})
        if (sha256_internal::formSupported(form))
            fastest = form;
    return fastest;
}

TEST(Sha256, PublicOperationsUseTheFastestFormTheProcessorAllows)
{
    // The test script runs the whole suite once with each form through GRAVIK_SHA256_FORM.
    if (std::getenv("GRAVIK_SHA256_FORM") != nullptr)
        GTEST_SKIP() << "GRAVIK_SHA256_FORM names the form of this run";
    // Only meaningful without the variable, since the process's starting choice otherwise follows
    // it.
    EXPECT_EQ(sha256_internal::selectedForm(), fastestSupportedForm());

    const std::string message(333, 'q');
    Sha256Context context;
    sha256Init(context);
    sha256Update(context, message.data(), message.size());
    EXPECT_EQ(sha256Final(context), opensslDigest(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
}

TEST(Sha256, TheEnvironmentCanOnlyNarrowTheChoiceToAFormTheProcessorHas)
{
    // gravik-sha256-forms prints the form a fresh process starts with first.
    const auto startingForm = [](const std::string& setting) {
        // Runs the helper program with `setting` passed as its environment entry and keeps the
        // first line it prints.
        const test::RunResult run = test::runProgram({GRAVIK_SHA256_FORMS_PATH}, {setting});
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out.substr(0, run.out.find('\n'));
    };
    const std::string fastest = sha256_internal::formName(fastestSupportedForm());
    for (const char* name : {"portable", "SSSE3", "Avx2", "sha-ni"}) {
        std::string error;
        const Form before = sha256_internal::selectedForm();
        // Tries each name in this process to learn what it should map to: the named form if
        // supported, otherwise the fastest form.
        const bool supported = sha256_internal::useFormNamed(name, error);
        const std::string expected = supported ? sha256_internal::formName(sha256_internal::selectedForm()) : fastest;
        // Restores the previous form at once, so later names and tests start from the original
        // choice.
        ASSERT_TRUE(sha256_internal::useForm(before));
        EXPECT_EQ(startingForm(std::string("GRAVIK_SHA256_FORM=") + name), expected) << name;
    }
    // A variable without '=', an empty value, an unknown name and path-like text all leave the
    // fastest form.
    for (const char* ignored : {"GRAVIK_SHA256_FORM", "GRAVIK_SHA256_FORM=", "GRAVIK_SHA256_FORM=avx512",
                                "GRAVIK_SHA256_FORM=../portable"})
        EXPECT_EQ(startingForm(ignored), fastest) << ignored;
}

// Unsupported forms must be refused without changing the selection; each supported one is selected
// and the public operations are checked against OpenSSL, and the original form is restored at the
// end.
TEST(Sha256, UseFormSwitchesThePublicOperationsToAFormTheProcessorHas)
{
    const Form chosen = sha256_internal::selectedForm();
    const std::string message(1000, 'm');
    const Sha256Digest expected = opensslDigest(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
    for (Form form : sha256_internal::ALL_FORMS) {
        SCOPED_TRACE(sha256_internal::formName(form));
        const Form before = sha256_internal::selectedForm();
        if (!sha256_internal::formSupported(form)) {
            EXPECT_FALSE(sha256_internal::useForm(form));
            EXPECT_EQ(sha256_internal::selectedForm(), before);
            continue;
        }
        ASSERT_TRUE(sha256_internal::useForm(form));
        EXPECT_EQ(sha256_internal::selectedForm(), form);
        Sha256Context context;
        sha256Init(context);
        sha256Update(context, message.data(), message.size());
        EXPECT_EQ(sha256Final(context), expected);
    }
    ASSERT_TRUE(sha256_internal::useForm(chosen));
}

// Names match in any letter case and "shani" works without the hyphen; an unsupported form and an
// unknown name, the empty one included, each fail with their own message.
TEST(Sha256, UseFormNamedTakesTheNamesInAnyCase)
{
    const Form chosen = sha256_internal::selectedForm();
    const struct {
        const char* name;
        Form form;
    } cases[] = {{"portable", Form::Portable}, {"SSSE3", Form::Ssse3}, {"avx2", Form::Avx2},
                 {"SHA-NI", Form::ShaNi},      {"shani", Form::ShaNi}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        if (sha256_internal::formSupported(c.form)) {
            EXPECT_TRUE(sha256_internal::useFormNamed(c.name, error)) << error;
            EXPECT_EQ(sha256_internal::selectedForm(), c.form);
        } else {
            EXPECT_FALSE(sha256_internal::useFormNamed(c.name, error));
            EXPECT_EQ(error, std::string("this processor lacks the ") + sha256_internal::formName(c.form) + " form");
        }
    }
    for (const char* unknown : {"", "avx", "avx22", "sha"}) {
        std::string error;
        EXPECT_FALSE(sha256_internal::useFormNamed(unknown, error));
        EXPECT_EQ(error, std::string("no SHA-256 form is called \"") + unknown + "\"");
    }
    ASSERT_TRUE(sha256_internal::useForm(chosen));
}

TEST(Sha256, FinalLeavesTheStateAndEmptiesTheBlock)
{
    Sha256Context context;
    sha256Init(context);
    sha256Update(context, "abc", 3);
    const Sha256Digest digest = sha256Final(context);
    EXPECT_EQ(context.blockFill, 0u);
    // The state is the digest's words, not the initial values again.
    EXPECT_EQ(context.state[0], 0xba7816bfu);
    EXPECT_EQ(digest[0], 0xba);
}

TEST(Sha256, HexDigestIsLowercaseHighNibbleFirst)
{
    Sha256Digest digest{};
    // Byte i is i × 8 + 10, giving 0x0a, 0x12, and so on; byte 31 is 258, which wraps to 0x02 in
    // the cast, hence the final "02".
    for (std::size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<std::uint8_t>(i * 8 + 0x0a);
    EXPECT_EQ(digestToHex(digest), "0a121a222a323a424a525a626a727a828a929aa2aab2bac2cad2dae2eaf2fa02");
}

} // namespace
} // namespace gravik
