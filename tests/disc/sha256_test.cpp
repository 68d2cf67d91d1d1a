#include "disc/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace gravik {
namespace {

std::string hashInPieces(const std::string& message, std::size_t piece)
{
    Sha256Context context;
    sha256Init(context);
    for (std::size_t at = 0; at < message.size(); at += piece)
        sha256Update(context, message.data() + at, std::min(piece, message.size() - at));
    return digestToHex(sha256Final(context));
}

TEST(Sha256, PublishedVectors)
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
        for (std::size_t piece : {std::size_t{1}, std::size_t{55}, std::size_t{56}, std::size_t{63},
                                  std::size_t{64}, std::size_t{65}, std::size_t{1'000'000}}) {
            if (piece == 1 && c.message.size() > 1000)
                continue;
            EXPECT_EQ(hashInPieces(c.message, piece), c.digest) << "pieces of " << piece;
        }
    }
}

} // namespace
} // namespace gravik
