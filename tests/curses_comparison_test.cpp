// tme's key decoding against ncurses' own, which is the oracle: every key
// capability of every installed terminal description, its bytes read by
// wgetch (keypad on) and by tme's decoder, in one write and split. What tme
// reads otherwise on purpose is a row of the allowed differences, with its
// reason; any other difference fails.
//
// Curses reads from a pipe that holds all the bytes before wgetch begins,
// so its reading is a function of the bytes: it waits for more only when
// the bytes end inside a longer key, and then nothing more comes. A split
// whose rest comes within the delay therefore reads for curses as the whole
// write; a split whose rest comes after the delay is the first part read
// to its end (curses gives up waiting), then the rest written and read.
#include <curses.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "curses_reader.hpp"
#include "escaped_bytes.hpp"
#include "fuzz_input.hpp"
#include "key_capabilities.hpp"
#include "main_keys.hpp"
#include "terminfo_entries.hpp"

namespace {

// ---------------------------------------------------------------------------
// tme's side
// ---------------------------------------------------------------------------

// Input as the reader meets it: bytes, and whether the reader's wait for
// more runs out after them (always after the last piece: the input ends).
struct Piece {
    std::string_view bytes;
    bool delay_passes;
};

// The keys that tme reads from the pieces, as its key tables take them.
// The one function here that speaks the decoder's interface.
[[nodiscard]] std::vector<std::int32_t> tme_keys(const KeyNames& names, std::span<const Piece> pieces) {
    std::vector<std::int32_t> keys;
    std::vector<unsigned char> waiting;
    for (const Piece& piece : pieces) {
        waiting.insert(waiting.end(), piece.bytes.begin(), piece.bytes.end());
        bool more_may_come = true;
        while (!waiting.empty()) {
            const std::optional<DecodedKey> key = decode_key(names, waiting, more_may_come);
            if (!key) {
                if (!piece.delay_passes) break;
                more_may_come = false;
                continue;
            }
            keys.push_back(keypad_character_of(key->code));
            waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(key->length));
            more_may_come = true;
        }
    }
    return keys;
}

// ---------------------------------------------------------------------------
// curses' side
// ---------------------------------------------------------------------------

// The default of ncurses' ESCDELAY, in milliseconds.
constexpr int DEFAULT_ESCDELAY = 1000;

// ---------------------------------------------------------------------------
// Comparing
// ---------------------------------------------------------------------------

// What the rows look at besides the reading itself.
struct Description {
    std::string term;
    std::string backspace;  // kbs's bytes
    std::vector<KeyCapability> keys;
    // The key that curses reads each capability's bytes as, when it reads them as one named key.
    std::map<std::string, std::int32_t, std::less<>> curses_bindings;
};

// How the bytes of a reading are part of a key's.
enum class Part : std::uint8_t {
    whole,          // all of them, in one write
    split_in_time,  // all of them, in two writes within the delay
    cut,            // its first bytes, the delay passing after them
    rest,           // its bytes after a cut, alone
};

// One comparison: what was sent, how, and what each side read.
struct Reading {
    const Description* description;
    const KeyCapability* key;
    std::string_view bytes;  // what was read: the key's or part of them
    Part part;
    std::string how;  // the part, in words
    std::vector<std::int32_t> curses;
    std::vector<std::int32_t> tme;
};

[[nodiscard]] std::vector<std::int32_t> typed(std::string_view bytes) {
    std::vector<std::int32_t> keys;
    for (const char byte : bytes) keys.push_back(static_cast<unsigned char>(byte));
    return keys;
}

[[nodiscard]] bool one_named_key(const std::vector<std::int32_t>& keys) {
    return keys.size() == 1 && keys[0] > LAST_BYTE;
}

// The keys that act in tme, by the capabilities that name them (terminfo(5)).
struct ActingCapability {
    const char* name;
    std::int32_t code;
};

constexpr std::array ACTING_CAPABILITIES = {
    ActingCapability{"kcud1", KEY_DOWN},    ActingCapability{"kcuu1", KEY_UP},
    ActingCapability{"kcub1", KEY_LEFT},    ActingCapability{"kcuf1", KEY_RIGHT},
    ActingCapability{"kbs", KEY_BACKSPACE}, ActingCapability{"kdch1", KEY_DC},
    ActingCapability{"kent", KEY_ENTER},
};

// What the keypad sends in keypad-transmit mode (the VT100's application
// keypad, as xterm's ctlseqs lists it), and the key it is in tme.
struct KeypadSequence {
    std::string_view bytes;
    std::int32_t key;
};

constexpr std::array KEYPAD_SEQUENCES = {
    KeypadSequence{"\033Op", '0'}, KeypadSequence{"\033Oq", '1'}, KeypadSequence{"\033Or", '2'},
    KeypadSequence{"\033Os", '3'}, KeypadSequence{"\033Ot", '4'}, KeypadSequence{"\033Ou", '5'},
    KeypadSequence{"\033Ov", '6'}, KeypadSequence{"\033Ow", '7'}, KeypadSequence{"\033Ox", '8'},
    KeypadSequence{"\033Oy", '9'}, KeypadSequence{"\033Oj", '*'}, KeypadSequence{"\033Ok", '+'},
    KeypadSequence{"\033Ol", ','}, KeypadSequence{"\033Om", '-'}, KeypadSequence{"\033On", '.'},
    KeypadSequence{"\033Oo", '/'}, KeypadSequence{"\033OX", '='}, KeypadSequence{"\033OM", KEY_ENTER},
};

// The key that curses reads a capability's bytes as, 0 if none.
[[nodiscard]] std::int32_t curses_binding(const Description& description, std::string_view bytes) {
    const auto found = description.curses_bindings.find(bytes);
    return found == description.curses_bindings.end() ? 0 : found->second;
}

[[nodiscard]] bool names_bytes(const Description& description, std::string_view bytes) {
    return std::any_of(description.keys.begin(), description.keys.end(),
                       [bytes](const KeyCapability& key) { return key.bytes == bytes; });
}

// A difference that tme makes on purpose: in one key of a reading, where
// both read as many keys (key), or in the reading as a whole (reading).
struct AllowedDifference {
    const char* name;
    const char* reason;
    bool (*key)(const Reading&, std::int32_t curses_key, std::int32_t tme_key);
    bool (*reading)(const Reading&);
};

const std::array ALLOWED_DIFFERENCES = {
    AllowedDifference{"ControlByteTyped",
                      "a key that sends one byte, other than the description's Backspace, types that byte: "
                      "Tab, Enter and Ctrl+letters stay what the user typed",
                      [](const Reading& r, std::int32_t curses_key, std::int32_t tme_key) {
                          if (tme_key < 0 || tme_key > LAST_BYTE) return false;
                          const std::string byte(1, static_cast<char>(tme_key));
                          return byte != r.description->backspace && names_bytes(*r.description, byte) &&
                                 curses_key == curses_binding(*r.description, byte);
                      },
                      nullptr},
    AllowedDifference{"BackspaceByteIsBackspace",
                      "the byte that the description sends for Backspace is Backspace, whichever other key "
                      "curses bound that byte to last",
                      [](const Reading& r, std::int32_t curses_key, std::int32_t tme_key) {
                          const std::string& backspace = r.description->backspace;
                          return tme_key == KEY_BACKSPACE && backspace.size() == 1 &&
                                 curses_key == curses_binding(*r.description, backspace);
                      },
                      nullptr},
    AllowedDifference{
        "CarriageReturnUndecoded",
        "curses reads a carriage return as a line feed (its newline mode); tme's key reader does "
        "the same once the decoder is done",
        [](const Reading&, std::int32_t curses_key, std::int32_t tme_key) {
            return curses_key == '\n' && tme_key == '\r';
        },
        nullptr},
    AllowedDifference{
        "KeypadTypesItsCharacter",
        "the keypad in keypad-transmit mode types its digits and signs, and its Enter is Enter, "
        "whatever the description calls them",
        [](const Reading& r, std::int32_t, std::int32_t tme_key) {
            return std::any_of(
                KEYPAD_SEQUENCES.begin(), KEYPAD_SEQUENCES.end(),
                [&](const KeypadSequence& k) { return k.bytes == r.bytes && k.key == tme_key; });
        },
        nullptr},
    AllowedDifference{"ActingKeyNamesItsSequence",
                      "a sequence that two capabilities name is the key that acts in tme (Down, Delete...), "
                      "where curses takes the name that it bound last",
                      [](const Reading& r, std::int32_t curses_key, std::int32_t tme_key) {
                          return curses_key > LAST_BYTE &&
                                 std::any_of(ACTING_CAPABILITIES.begin(), ACTING_CAPABILITIES.end(),
                                             [&](const ActingCapability& acting) {
                                                 return acting.code == tme_key &&
                                                        capability_bytes(acting.name) == r.bytes;
                                             });
                      },
                      nullptr},
    AllowedDifference{
        "MouseReportIsOneKey",
        "a mouse report is one key that does nothing, report and all: tme asks for no mouse events, "
        "and curses, asked for none either, reads the report's start as the mouse key and types the rest",
        [](const Reading&, std::int32_t curses_key, std::int32_t tme_key) {
            return curses_key == KEY_MOUSE && tme_key == UNNAMED_KEY;
        },
        nullptr},
    AllowedDifference{
        "UnboundSequenceIsOneKey",
        "a control sequence that curses binds to no key, whole or cut short by the delay, is one "
        "key that does nothing, where curses types its bytes as text",
        nullptr,
        [](const Reading& r) {
            return r.tme == std::vector<std::int32_t>{UNNAMED_KEY} && r.curses == typed(r.bytes);
        }},
    AllowedDifference{
        "CutSequenceIsOneKey",
        "a sequence cut short by the delay is one key that does nothing, so that none of its bytes "
        "is typed, even where a named key or an Escape begins it: curses reads that and types the rest",
        nullptr,
        [](const Reading& r) {
            if (r.part != Part::cut || r.tme.empty() || r.tme.back() != UNNAMED_KEY) return false;
            const std::size_t before = r.tme.size() - 1;
            return r.curses.size() > r.tme.size() &&
                   std::equal(r.tme.begin(), r.tme.begin() + static_cast<std::ptrdiff_t>(before),
                              r.curses.begin());
        }},
    AllowedDifference{
        "LongestNamedKeyWins",
        "tme reads the longest named key whose bytes have all come; curses stops at the first key "
        "that they complete, so it never reads a key whose bytes begin with another key's",
        nullptr,
        [](const Reading& r) {
            if (r.part != Part::whole && r.part != Part::split_in_time) return false;
            if (r.tme.size() != 1 || r.tme[0] <= LAST_BYTE || r.tme[0] == UNNAMED_KEY) return false;
            if (r.curses.empty() || r.curses[0] <= LAST_BYTE) return false;
            return std::any_of(r.description->keys.begin(), r.description->keys.end(),
                               [&](const KeyCapability& k) {
                                   return k.bytes.size() < r.bytes.size() && r.bytes.starts_with(k.bytes) &&
                                          curses_binding(*r.description, k.bytes) == r.curses[0];
                               });
        }},
};

[[nodiscard]] std::string key_text(std::int32_t key) {
    if (key == UNNAMED_KEY) return "unnamed";
    const char* name = keyname(key);
    return name != nullptr ? name : std::to_string(key);
}

[[nodiscard]] std::string keys_text(const std::vector<std::int32_t>& keys) {
    std::string text = "[";
    for (const std::int32_t key : keys) {
        if (text.size() > 1) text += ' ';
        text += key_text(key);
    }
    return text + "]";
}

[[nodiscard]] std::string described(const Reading& r) {
    return r.description->term + " " + r.key->name + (r.key->extended ? " (extended)" : "") + " \"" +
           escaped(r.key->bytes) + "\" " + r.how + ": curses " + keys_text(r.curses) + ", tme " +
           keys_text(r.tme);
}

[[nodiscard]] bool allowed(const Reading& r) {
    if (std::any_of(
            ALLOWED_DIFFERENCES.begin(), ALLOWED_DIFFERENCES.end(),
            [&r](const AllowedDifference& row) { return row.reading != nullptr && row.reading(r); })) {
        return true;
    }
    if (r.curses.size() != r.tme.size()) return false;
    for (std::size_t i = 0; i < r.curses.size(); ++i) {
        const std::int32_t curses_key = r.curses[i];
        const std::int32_t tme_key = r.tme[i];
        if (curses_key != tme_key && std::none_of(ALLOWED_DIFFERENCES.begin(), ALLOWED_DIFFERENCES.end(),
                                                  [&](const AllowedDifference& row) {
                                                      return row.key != nullptr &&
                                                             row.key(r, curses_key, tme_key);
                                                  })) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// The test
// ---------------------------------------------------------------------------

// The description of curses' current terminal, with what curses binds.
[[nodiscard]] Description description_of(const std::string& term, CursesReader* curses) {
    Description description{term, capability_bytes("kbs"), key_capabilities_of_terminal(), {}};
    for (const KeyCapability& key : description.keys) {
        const std::vector<std::int32_t> keys = curses->keys_of(key.bytes, 0);
        if (one_named_key(keys)) description.curses_bindings.emplace(key.bytes, keys[0]);
    }
    return description;
}

// The differences that no row allows under one description, or nullopt
// where curses cannot start under it.
// Each key is read by curses at ESCDELAY 0; a whole key also at 1 and at
// the default, unless curses waits on its bytes: they are all there, so a
// wait could only end as at 0, a second later.
[[nodiscard]] std::optional<std::vector<std::string>> differences_under(const std::string& term) {
    CursesReader curses(term);
    if (!curses.ready()) return std::nullopt;
    const KeyNames names = key_names_of_terminal();
    const Description description = description_of(term, &curses);
    std::vector<std::string> found;
    const auto compare = [&found](const Reading& reading) {
        if (reading.curses != reading.tme && !allowed(reading)) found.push_back(described(reading));
    };
    // A key's first bytes with the delay passing after them, or its last
    // bytes alone, are read the same as part of many keys: once is enough.
    std::set<std::string, std::less<>> read_alone;
    const auto compare_alone = [&](const KeyCapability& key, std::string_view bytes, Part part) {
        if (!read_alone.insert(std::string(bytes)).second) return;
        const std::array piece = {Piece{bytes, true}};
        const char* how = part == Part::cut ? "cut by the delay to" : "its rest alone,";
        compare({&description, &key, bytes, part, std::string(how) + " \"" + escaped(bytes) + "\"",
                 curses.keys_of(bytes, 0), tme_keys(names, piece)});
    };
    for (const KeyCapability& key : description.keys) {
        const std::string_view bytes = key.bytes;
        const std::array whole_piece = {Piece{bytes, true}};
        const std::vector<std::int32_t> tme_whole = tme_keys(names, whole_piece);
        const std::vector<std::int32_t> curses_whole = curses.keys_of(bytes, 0);
        compare({&description, &key, bytes, Part::whole, "in one write", curses_whole, tme_whole});
        const std::vector<int> other_delays =
            one_named_key(curses_whole) ? std::vector<int>{1, DEFAULT_ESCDELAY} : std::vector<int>{1};
        for (const int delay : other_delays) {
            compare({&description, &key, bytes, Part::whole,
                     "in one write at ESCDELAY " + std::to_string(delay), curses.keys_of(bytes, delay),
                     tme_whole});
        }
        for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
            const std::array in_time = {Piece{bytes.substr(0, cut), false}, Piece{bytes.substr(cut), true}};
            compare({&description, &key, bytes, Part::split_in_time,
                     "split after " + std::to_string(cut) + " bytes, the rest in time", curses_whole,
                     tme_keys(names, in_time)});
            compare_alone(key, bytes.substr(0, cut), Part::cut);
            compare_alone(key, bytes.substr(cut), Part::rest);
        }
    }
    return found;
}

// The descriptions are shared out among this many tests, which run at once.
constexpr std::size_t SHARDS = 16;

// A failure shows this many differences of a description, and counts the rest.
constexpr std::size_t SHOWN_DIFFERENCES = 12;

class EveryDescription : public testing::TestWithParam<std::size_t> {};

// Every key of every installed description, and every way to cut it, reads
// in tme as in curses, or as a row of the allowed differences says.
TEST_P(EveryDescription, ReadsEachKeyAsCursesDoes) {
    std::vector<std::string> terms = terminfo_entries();
    std::sort(terms.begin(), terms.end());
    std::size_t compared_count = 0;
    for (std::size_t i = GetParam(); i < terms.size(); i += SHARDS) {
        const std::optional<std::vector<std::string>> differences = differences_under(terms[i]);
        if (!differences) continue;
        ++compared_count;
        const std::vector<std::string>& found = *differences;
        if (found.empty()) continue;
        std::string shown;
        for (std::size_t line = 0; line < std::min(found.size(), SHOWN_DIFFERENCES); ++line)
            shown += found[line] + "\n";
        if (found.size() > SHOWN_DIFFERENCES) {
            shown +=
                "and " + std::to_string(found.size() - SHOWN_DIFFERENCES) + " more under " + terms[i] + "\n";
        }
        ADD_FAILURE() << "tme reads keys otherwise than curses:\n" << shown;
    }
    EXPECT_GT(compared_count, 0U);
}

INSTANTIATE_TEST_SUITE_P(Shards, EveryDescription, testing::Range(std::size_t{0}, SHARDS));

// ---------------------------------------------------------------------------
// The decoder fuzzer's corpus
// ---------------------------------------------------------------------------

constexpr std::string_view CORPUS_PATH = TME_KEY_DECODER_CORPUS;

// The corpus's inputs mix the keys of xterm and of older terminals; each
// is read under the descriptions whose keys it has.
constexpr std::array CORPUS_TERMS = {"xterm-256color", "xterm-8bit", "rxvt",     "linux",
                                     "vt52",           "wy50",       "ansi.sys", "hp2621"};

// A seed as the decoder's fuzzer reads it: names and delay, then writes,
// each a gap (ms) since the one before, a length (1 to 16) and the bytes.
// The delay passes after a write when the next comes after a longer gap.
struct Seed {
    std::vector<std::string> writes;
    std::vector<bool> delay_passes;
};

[[nodiscard]] Seed seed_from(const std::vector<std::uint8_t>& input) {
    ByteReader reader(input);
    static_cast<void>(reader.byte());  // the fuzzer's own names
    const std::uint32_t delay = 1U + reader.byte() % 64U;
    Seed seed;
    while (!reader.empty()) {
        const std::uint32_t gap = reader.byte();
        if (!seed.delay_passes.empty()) seed.delay_passes.back() = gap > delay;
        seed.writes.push_back(reader.text(1U + reader.byte() % 16U));
        seed.delay_passes.push_back(true);
    }
    return seed;
}

[[nodiscard]] std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Whether tme's key stands for the named key that curses read: the same,
// or another reading that a row of the allowed differences gives.
[[nodiscard]] bool stands_for(const Description& description, std::int32_t curses_key, std::int32_t tme_key) {
    if (tme_key == curses_key) return true;
    for (const auto& binding : description.curses_bindings) {
        if (binding.second != curses_key) continue;
        const std::string& bytes = binding.first;
        const Reading reading{&description, nullptr, bytes, Part::whole, "", {curses_key}, {tme_key}};
        const bool longer_named =
            tme_key > LAST_BYTE && tme_key != UNNAMED_KEY &&
            std::any_of(description.keys.begin(), description.keys.end(), [&](const KeyCapability& k) {
                return k.bytes.size() > bytes.size() && k.bytes.starts_with(bytes);
            });
        if (longer_named || allowed(reading)) return true;
    }
    return false;
}

// A named key that curses reads from bytes of one byte is typed in tme (ControlByteTyped).
[[nodiscard]] bool typed_in_tme(const Description& description, std::int32_t curses_key) {
    return std::any_of(description.curses_bindings.begin(), description.curses_bindings.end(),
                       [curses_key](const auto& binding) {
                           return binding.second == curses_key && binding.first.size() == 1;
                       });
}

// Each named key that curses reads from the seed, tme reads too, in the
// same order, or as a row of the allowed differences says.
[[nodiscard]] std::string corpus_differences(const std::string& seed_name, const Seed& seed,
                                             const std::string& term) {
    CursesReader curses(term);
    if (!curses.ready()) return term + ": no such description\n";
    const KeyNames names = key_names_of_terminal();
    const Description description = description_of(term, &curses);
    std::vector<std::int32_t> curses_keys;
    std::vector<Piece> pieces;
    std::string in_time;
    for (std::size_t i = 0; i < seed.writes.size(); ++i) {
        pieces.push_back({seed.writes[i], seed.delay_passes[i]});
        in_time += seed.writes[i];
        if (seed.delay_passes[i]) {
            const std::vector<std::int32_t> keys = curses.keys_of(in_time, 0);
            curses_keys.insert(curses_keys.end(), keys.begin(), keys.end());
            in_time.clear();
        }
    }
    const std::vector<std::int32_t> tme = tme_keys(names, pieces);
    auto next = tme.begin();
    for (const std::int32_t key : curses_keys) {
        if (key <= LAST_BYTE || typed_in_tme(description, key)) continue;
        next = std::find_if(next, tme.end(), [&](std::int32_t t) { return stands_for(description, key, t); });
        if (next == tme.end()) {
            return seed_name + " under " + term + ": curses " + keys_text(curses_keys) + ", tme " +
                   keys_text(tme) + "\n";
        }
        ++next;
    }
    return {};
}

TEST(FuzzCorpus, TmeReadsEveryNamedKeyThatCursesReads) {
    std::vector<std::filesystem::path> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(CORPUS_PATH)) seeds.push_back(entry.path());
    std::sort(seeds.begin(), seeds.end());
    ASSERT_FALSE(seeds.empty());
    std::string found;
    for (const std::filesystem::path& path : seeds) {
        const Seed seed = seed_from(file_bytes(path));
        for (const char* term : CORPUS_TERMS)
            found += corpus_differences(path.filename().string(), seed, term);
    }
    EXPECT_EQ(found, "");
}

}  // namespace
