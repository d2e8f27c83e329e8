// Writes scripttext/encodings/multi_byte_tables.inc: the multi-byte pages as tables, so
// that the core decodes them without ICU. Every byte alone, every pair of
// bytes and every four-byte sequence of gb18030 is asked of ICU, through the
// converters that the registry names (tests/core/icu_multi_byte.h), and
// whatever ICU does that the tables' decoder could not repeat stops the run.
//
// Built with the tests on Linux (tests/core); run by hand:
//   build/dev/tests/core/make_multi_byte_tables > scripttext/encodings/multi_byte_tables.inc

#include <unicode/uversion.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scripttext/encodings/encoding_registry.h"
#include "tests/core/icu_multi_byte.h"

namespace {

using scripttext::DecodeFault;
using scripttext::TextEncoding;

// What `single` holds for a byte that starts a longer sequence, and for one
// that is a fault on its own; no page maps a byte to either.
constexpr char16_t kLeadByte = 0xFFFE;
constexpr char16_t kUndefined = 0xFFFF;
constexpr unsigned kFirstTrail = 0x40;

struct Answer {
  DecodeFault fault = DecodeFault::none;
  std::size_t offset = 0;
  std::u16string units;
};

[[noreturn]] void give_up(TextEncoding encoding, std::string_view why, std::string_view bytes) {
  std::fprintf(stderr, "%s: %.*s:", std::string(scripttext::encoding_info(encoding).name).c_str(),
               static_cast<int>(why.size()), why.data());
  for (const char byte : bytes) std::fprintf(stderr, " %02X", static_cast<unsigned char>(byte));
  std::fprintf(stderr, "\n");
  std::exit(1);
}

[[nodiscard]] Answer ask(TextEncoding encoding, std::string_view bytes) {
  Answer answer;
  const scripttext::DecodeResult result = icu_multi_byte::decode(encoding, bytes, answer.units);
  answer.fault = result.fault;
  answer.offset = result.ok() ? 0 : result.count;
  // The tables' decoder places every fault where its sequence starts.
  if (!result.ok() && answer.offset != 0) give_up(encoding, "a fault inside the sequence", bytes);
  return answer;
}

// One character of the Basic Multilingual Plane that is no stand-in of ours.
[[nodiscard]] char16_t one_unit(TextEncoding encoding, const Answer& answer, std::string_view bytes) {
  if (answer.units.size() != 1 || answer.units[0] >= kLeadByte) give_up(encoding, "not one unit", bytes);
  return answer.units[0];
}

[[nodiscard]] std::string bytes_of(std::initializer_list<unsigned> values) {
  std::string bytes;
  for (const unsigned value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

[[nodiscard]] bool is_digit(unsigned byte) noexcept {
  return byte >= 0x30 && byte <= 0x39;
}

struct Table {
  std::array<char16_t, 256> single{};
  std::array<std::array<char16_t, 256 - kFirstTrail>, 128> pairs{};
  // gb18030: from each sequence number on, its code point (0: none) and those after it.
  std::vector<std::pair<std::uint32_t, char32_t>> four_byte_runs;
};

void read_singles(TextEncoding encoding, Table& table) {
  for (unsigned byte = 0; byte < 256; ++byte) {
    const std::string bytes = bytes_of({byte});
    const Answer answer = ask(encoding, bytes);
    switch (answer.fault) {
      case DecodeFault::none:
        table.single[byte] = one_unit(encoding, answer, bytes);
        break;
      case DecodeFault::truncated_sequence:
        if (byte < 0x80) give_up(encoding, "an ASCII lead byte", bytes);
        table.single[byte] = kLeadByte;
        break;
      default:
        table.single[byte] = kUndefined;
    }
  }
}

void read_pairs(TextEncoding encoding, Table& table) {
  const bool four_byte = encoding == TextEncoding::gb18030;
  for (unsigned lead = 0x80; lead < 256; ++lead) {
    table.pairs[lead - 0x80].fill(kUndefined);
    if (table.single[lead] != kLeadByte) continue;
    for (unsigned trail = 0; trail < 256; ++trail) {
      const std::string bytes = bytes_of({lead, trail});
      const Answer answer = ask(encoding, bytes);
      const bool longer = answer.fault == DecodeFault::truncated_sequence;
      if (longer != (four_byte && is_digit(trail))) give_up(encoding, "a sequence of another length", bytes);
      if (answer.fault != DecodeFault::none) continue;
      if (trail < kFirstTrail) give_up(encoding, "a trail byte below the table", bytes);
      table.pairs[lead - 0x80][trail - kFirstTrail] = one_unit(encoding, answer, bytes);
    }
  }
}

// A four-byte sequence is lead, digit, lead, digit: its third byte must be
// one that leads, its fourth a digit.
void check_four_byte_form(const Table& table, unsigned lead) {
  for (unsigned third = 0; third < 256; ++third) {
    const bool leads = third >= 0x80 && table.single[third] == kLeadByte;
    const std::string three = bytes_of({lead, 0x30, third});
    const DecodeFault fault = ask(TextEncoding::gb18030, three).fault;
    if ((fault == DecodeFault::truncated_sequence) != leads)
      give_up(TextEncoding::gb18030, "a third byte", three);
    for (unsigned fourth = 0; leads && fourth < 256; ++fourth) {
      if (is_digit(fourth)) continue;
      const std::string four = bytes_of({lead, 0x39, third, fourth});
      if (ask(TextEncoding::gb18030, four).fault != DecodeFault::invalid_sequence) {
        give_up(TextEncoding::gb18030, "a fourth byte", four);
      }
    }
  }
}

// The sequence number that the tables' decoder computes counts every lead
// byte from 0x81 to 0xFE.
void check_gb18030_leads(const Table& table) {
  for (unsigned byte = 0x80; byte < 256; ++byte) {
    if ((table.single[byte] == kLeadByte) != (byte >= 0x81 && byte <= 0xFE)) {
      give_up(TextEncoding::gb18030, "a lead byte out of 0x81..0xFE", bytes_of({byte}));
    }
  }
}

void read_four_byte_runs(Table& table) {
  check_gb18030_leads(table);
  std::uint32_t number = 0;
  char32_t expected = 0;  // the code point that would continue the current run
  bool in_run = false;
  for (unsigned first = 0x81; first <= 0xFE; ++first) {
    check_four_byte_form(table, first);
    for (unsigned second = 0x30; second <= 0x39; ++second) {
      for (unsigned third = 0x81; third <= 0xFE; ++third) {
        for (unsigned fourth = 0x30; fourth <= 0x39; ++fourth, ++number) {
          const std::string bytes = bytes_of({first, second, third, fourth});
          const Answer answer = ask(TextEncoding::gb18030, bytes);
          char32_t code_point = 0;
          if (answer.fault == DecodeFault::none) {
            const std::u16string& units = answer.units;
            if (units.size() == 1 && units[0] != 0) {
              code_point = units[0];
            } else if (units.size() == 2) {
              code_point = 0x10000 + ((char32_t{units[0]} - 0xD800) << 10) + (char32_t{units[1]} - 0xDC00);
            } else {
              give_up(TextEncoding::gb18030, "not one character", bytes);
            }
          }
          const bool continues = in_run && (code_point == 0 ? expected == 0 : code_point == expected);
          if (!continues) table.four_byte_runs.emplace_back(number, code_point);
          in_run = true;
          expected = code_point == 0 ? 0 : code_point + 1;
        }
      }
    }
  }
}

void print_units(const char16_t* units, std::size_t count, const char* indent) {
  for (std::size_t k = 0; k < count; ++k) {
    std::printf("%s0x%04X,", k % 12 == 0 ? indent : " ", static_cast<unsigned>(units[k]));
    if (k % 12 == 11 || k + 1 == count) std::printf("\n");
  }
}

void print_table(std::string_view name, const Table& table) {
  const std::string id(name);
  if (!table.four_byte_runs.empty()) {
    std::printf("inline constexpr FourByteRun %s_four_byte_runs[] = {\n", id.c_str());
    for (const auto& [number, code_point] : table.four_byte_runs) {
      std::printf("    {%u, 0x%04X},\n", number, static_cast<unsigned>(code_point));
    }
    std::printf("};\n");
  }
  std::printf("inline constexpr MultiByteTable %s_table = {\n    .single = {{\n", id.c_str());
  print_units(table.single.data(), table.single.size(), "        ");
  std::printf("    }},\n    .pairs = {{\n");
  for (const auto& row : table.pairs) {
    std::printf("        {{\n");
    print_units(row.data(), row.size(), "            ");
    std::printf("        }},\n");
  }
  std::printf("    }},\n");
  if (!table.four_byte_runs.empty()) std::printf("    .four_byte_runs = %s_four_byte_runs,\n", id.c_str());
  std::printf("};\n\n");
}

}  // namespace

int main() {
  std::printf(
      "// Generated by scripts/make_multi_byte_tables.cpp from ICU %s. Do not edit.\n"
      "// single: each byte alone; 0xFFFE where it leads a longer sequence, 0xFFFF where it is a fault.\n"
      "// pairs: [lead - 0x80][trail - 0x40], 0xFFFF where the pair is a fault.\n"
      "// four_byte_runs: from each sequence number on, consecutive code points (0: faults).\n\n",
      U_ICU_VERSION);
  for (const scripttext::EncodingInfo& row : scripttext::encoding_registry()) {
    if (row.kind != scripttext::EncodingKind::multi_byte) continue;
    Table table;
    read_singles(row.id, table);
    read_pairs(row.id, table);
    if (row.id == TextEncoding::gb18030) read_four_byte_runs(table);
    std::printf("// %s, by ICU's %s\n", std::string(row.name).c_str(),
                std::string(row.icu_converter).c_str());
    std::string name;
    for (const char c : row.name) {
      name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c == '-' ? '_' : c);
    }
    print_table(name, table);
  }
}
