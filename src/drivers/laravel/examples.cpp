/*
 * Generates example request values for a field from its rules, type and name, drawing all
 * randomness from FakeData. GenerateExample asks the rule-driven chooser first, falls back to the
 * type table and then the name table, and passes every result except a file's through the rule
 * adjuster. FakeData turns the bits of Next() into ranges, dates, identifiers and picks from the
 * fixed lists here. The SharedFaker overloads run the same generation inside the faker's With
 * call, and RegenerateValue seeds first, from a given seed or from the clock.
 */
#include "drivers/laravel/examples.hpp"

#include <chrono>
#include <cmath>
#include <ctime>

#include <fmt/core.h>

#include "drivers/laravel/rule_examples.hpp"
#include "util/text.hpp"

namespace norvale::laravel {
namespace {

// Pool for single words, sentences, URLs, slugs and street names.
constexpr std::string_view kWords[] = {
    "alpha",  "amber",   "anchor",  "arch",    "atlas",   "autumn", "beacon", "birch",   "bloom",
    "breeze", "bridge",  "canyon",  "cedar",   "cinder",  "cloud",  "comet",  "coral",   "cove",
    "crest",  "dawn",    "delta",   "drift",   "ember",   "falcon", "fern",   "field",   "flint",
    "forest", "frost",   "garden",  "glade",   "granite", "harbor", "hazel",  "horizon", "island",
    "ivory",  "jade",    "juniper", "lagoon",  "lantern", "lark",   "linen",  "maple",   "meadow",
    "meteor", "mist",    "moss",    "nectar",  "north",   "oak",    "ocean",  "olive",   "orbit",
    "pebble", "pine",    "plume",   "prairie", "quartz",  "quill",  "rain",   "raven",   "reef",
    "ridge",  "river",   "sage",    "sand",    "shadow",  "shore",  "silver", "slate",   "spark",
    "spruce", "stone",   "summit",  "thistle", "thunder", "timber", "topaz",  "valley",  "velvet",
    "willow", "winter",  "wren",    "zephyr",  "copper",  "signal", "paper",  "window",  "market",
    "letter", "journey", "morning", "number",  "picture", "season",
};

constexpr std::string_view kFirstNames[] = {
    "Ava",   "Liam",   "Maya",   "Noah",  "Chloe", "Ethan",  "Nora",  "Lucas",
    "Ivy",   "Owen",   "Clara",  "Felix", "Hazel", "Jonah",  "Elise", "Miles",
    "Ruby",  "Tobias", "Stella", "Aaron", "Leah",  "Julian", "Iris",  "Caleb",
    "Sofia", "Oscar",  "Greta",  "Hugo",  "Alma",  "Simon",  "Freya", "Dario",
};

constexpr std::string_view kLastNames[] = {
    "Thompson", "Garcia",  "Patel",   "Nakamura", "Okafor",  "Lindqvist", "Moreau", "Kowalski",
    "Rossi",    "Haddad",  "Fischer", "Olsen",    "Brennan", "Castillo",  "Ward",   "Hartley",
    "Ibrahim",  "Novak",   "Silva",   "Keller",   "Dubois",  "Marsh",     "Reyes",  "Quinn",
    "Vasquez",  "Bianchi", "Holm",    "Sato",     "Adler",   "Foster",    "Mendes", "Whitaker",
};

constexpr std::string_view kCompanySuffixes[] = {
    "Group", "Labs", "Holdings", "Partners", "Systems", "and Sons",  "Industries",
    "Works", "Co.",  "Inc.",     "LLC",      "Studio",  "Logistics",
};

constexpr std::string_view kStreetSuffixes[] = {
    "Street", "Avenue", "Road", "Lane", "Boulevard", "Drive", "Court", "Place", "Way", "Terrace",
};

constexpr std::string_view kCities[] = {
    "Springfield", "Riverton",  "Lakewood",  "Fairview",    "Brookfield", "Ashford",
    "Millbrook",   "Kingsport", "Northvale", "Westbury",    "Clearwater", "Oakridge",
    "Harborview",  "Pinecrest", "Redmond",   "Stonebridge", "Maplewood",  "Easton",
};

constexpr std::string_view kCountries[] = {
    "Australia", "Brazil", "Canada",   "Denmark",     "Egypt",          "Finland",
    "Germany",   "India",  "Japan",    "Kenya",       "Mexico",         "Netherlands",
    "Norway",    "Peru",   "Portugal", "South Korea", "Spain",          "Sweden",
    "Thailand",  "Turkey", "Uruguay",  "Vietnam",     "United Kingdom", "United States",
};

constexpr std::string_view kStates[] = {
    "Alabama",  "Arizona", "California", "Colorado",   "Florida",   "Georgia", "Idaho",  "Illinois",
    "Kentucky", "Maine",   "Michigan",   "Montana",    "Nevada",    "Ohio",    "Oregon", "Texas",
    "Utah",     "Vermont", "Virginia",   "Washington", "Wisconsin", "Wyoming",
};

constexpr std::string_view kCurrencies[] = {
    "USD", "EUR", "GBP", "JPY", "CHF", "CAD", "AUD", "NZD", "SEK", "NOK", "DKK", "BRL", "INR",
};

constexpr std::string_view kTopLevelDomains[] = {"com", "org", "net", "io", "dev", "info"};

// Addresses of the domains reserved for documentation: a generated body
// sent by mistake to a real mail system reaches nobody.
constexpr std::string_view kEmailDomains[] = {"example.com", "example.org", "example.net"};

// Letters draws uniformly from these, lower and upper case alike.
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Rounds by scaling: RoundTo(12.3456, 2) is round(1234.56) / 100 = 12.35, as near as a double
// holds it.
double RoundTo(double value, int decimals) {
  double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

std::string Capitalised(std::string_view word) {
  std::string out(word);
  // Only an ASCII lower-case first letter is raised; any other first character is kept as it is.
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

std::tm UtcOf(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // gmtime_r writes into the caller's tm, so no shared static buffer is involved.
  gmtime_r(&t, &tm);
  return tm;
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    if (Contains(text, part)) return true;
  }
  return false;
}

// Receives the lower-cased name, and the first matching rule wins, so order matters:
// "email_address" gets an email, not a street address, and "zip_code" gets a postal code before
// the code rule is reached.
Json ByName(FakeData& faker, std::string_view name) {
  if (Contains(name, "email")) return faker.Email();
  // Every name ending in "name" is settled inside this branch, e.g. "company_name" gives a company
  // and "nickname" a full name.
  if (name.ends_with("name")) {
    if (Contains(name, "first")) return faker.FirstName();
    if (Contains(name, "last")) return faker.LastName();
    if (Contains(name, "user")) return faker.UserName();
    if (Contains(name, "company")) return faker.CompanyName();
    return faker.FullName();
  }
  if (Contains(name, "password")) return std::string(kPasswordPlaceholder);
  if (ContainsAny(name, {"phone", "tel"})) return faker.Digits("##########");
  if (ContainsAny(name, {"url", "website", "site"})) return faker.Url();
  if (Contains(name, "slug")) return faker.Word() + "-" + faker.Word();
  if (Contains(name, "title")) return faker.Sentence();
  if (ContainsAny(name, {"description", "body", "content", "comment", "note"})) {
    return faker.Paragraph();
  }
  // Exact "id" or a "_id" suffix only, so "idea" falls through to later rules.
  if (name == "id" || name.ends_with("_id")) return faker.IntRange(1, 9999);
  if (Contains(name, "address")) return faker.StreetAddress();
  if (Contains(name, "city")) return faker.City();
  if (Contains(name, "country")) return faker.Country();
  if (ContainsAny(name, {"state", "province"})) return faker.State();
  if (ContainsAny(name, {"zip", "postal"})) return faker.PostalCode();
  if (Contains(name, "lat")) return faker.Latitude();
  if (ContainsAny(name, {"lon", "lng"})) return faker.Longitude();
  if (Contains(name, "color")) return faker.HexColor();
  if (Contains(name, "ip")) return faker.IPv4();
  if (Contains(name, "currency")) return faker.CurrencyCode();
  if (ContainsAny(name, {"price", "amount", "cost", "value"})) {
    return RoundTo(faker.FloatRange(1, 1000), 2);
  }
  if (Contains(name, "code")) return faker.Letters(6);
  if (Contains(name, "token")) return faker.Letters(32);
  if (ContainsAny(name, {"username", "user_name", "login", "handle"})) return faker.UserName();
  if (ContainsAny(name, {"company", "organization"})) return faker.CompanyName();
  if (ContainsAny(name, {"image", "photo", "avatar"})) return std::string(kPlaceholderImageUrl);
  // Timestamp fields such as "created_at" are checked near the end, so only names no earlier rule
  // caught get a date-time.
  if (ContainsAny(name, {"date", "_at"})) return faker.DateTime();
  return faker.Word();
}

// The example by type, then for "string" and unknown types by name.
Json ByType(FakeData& faker, const std::string& lower, std::string_view type) {
  if (type == "url") return faker.Url();
  if (type == "date") return faker.Date();
  if (type == "uuid") return faker.Uuid();
  if (type == "array") return Json::array();
  if (type == "email") return faker.Email();
  if (type == "object") return Json::object();
  // A fair coin: 0 or 1 from IntRange, compared with 1.
  if (type == "boolean") return faker.IntRange(0, 1) == 1;
  if (type == "integer") {
    // An integer whose name holds "id" anywhere, such as "user_id" or "width", gets 1 to 9999;
    // other integers get 0 to 100.
    return Contains(lower, "id") ? faker.IntRange(1, 9999) : faker.IntRange(0, 100);
  }
  if (type == "numeric") return RoundTo(faker.FloatRange(0, 1000), 2);
  return ByName(faker, lower);
}

}  // namespace

// Inclusive at both ends. The span is computed unsigned so that even lo = INT64_MIN, hi =
// INT64_MAX works; that span wraps to 0 and is handled next.
int64_t FakeData::IntRange(int64_t lo, int64_t hi) {
  uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1;
  if (span == 0) return static_cast<int64_t>(Next());  // the whole 64-bit range
  // Multiply-shift maps 64 random bits onto the span without a modulo's
  // bias towards small values.
  auto offset = static_cast<uint64_t>((static_cast<unsigned __int128>(Next()) * span) >> 64);
  return static_cast<int64_t>(static_cast<uint64_t>(lo) + offset);
}

double FakeData::FloatRange(double lo, double hi) {
  // The top 53 bits of Next() times 2^-53 give a uniform double in [0, 1), so the result lies in
  // [lo, hi); a caller's rounding, such as RoundTo(999.999, 2), can still reach hi.
  double unit = static_cast<double>(Next() >> 11) * 0x1.0p-53;
  return lo + unit * (hi - lo);
}

std::string FakeData::Digits(std::string_view pattern) {
  std::string out(pattern);
  for (char& c : out) {
    // Only '#' is replaced and other characters are copied, so "##-##" yields something like
    // "40-17".
    if (c == '#') c = static_cast<char>('0' + IntRange(0, 9));
  }
  return out;
}

std::string FakeData::Letters(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += kLetters[static_cast<size_t>(IntRange(0, static_cast<int64_t>(kLetters.size()) - 1))];
  }
  return out;
}

std::string FakeData::Url() {
  std::string host = std::string(Pick(kWords)) + std::string(Pick(kWords));
  return fmt::format("https://www.{}.{}/{}", host, Pick(kTopLevelDomains), Pick(kWords));
}

int64_t FakeData::RandomUnixSeconds() {
  constexpr int64_t kFrom = 946684800;  // 2000-01-01T00:00:00Z
  constexpr int64_t kTo = 1924991999;   // 2030-12-31T23:59:59Z
  // IntRange is inclusive, so both the first and the last second of the range can be drawn.
  return IntRange(kFrom, kTo);
}

std::string FakeData::Date() {
  std::tm tm = UtcOf(RandomUnixSeconds());
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string FakeData::DateTime() {
  std::tm tm = UtcOf(RandomUnixSeconds());
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string FakeData::Uuid() {
  uint64_t hi = Next();
  uint64_t lo = Next();
  // Clearing bits 12 to 15 of hi and setting 0100 puts the version nibble at the start of the
  // third group; lo's top two bits become 10 for the variant, which leads the fourth group.
  hi = (hi & ~uint64_t{0xF000}) | 0x4000;                      // version 4
  lo = (lo & ~(uint64_t{0xC} << 60)) | (uint64_t{0x8} << 60);  // RFC 4122 variant
  // The groups take 32, 16, 16, 16 and 48 bits: hi's upper half, its next two quarters, lo's top
  // 16 bits and lo's low 48 bits.
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", hi >> 32, (hi >> 16) & 0xFFFF,
                     hi & 0xFFFF, lo >> 48, lo & 0xFFFFFFFFFFFFULL);
}

std::string FakeData::Email() {
  // The local part is a first and a last name, lower-cased and joined by a dot.
  std::string local = ToLower(FirstName()) + "." + ToLower(LastName());
  return local + "@" + std::string(Pick(kEmailDomains));
}

std::string FakeData::Word() { return std::string(Pick(kWords)); }

std::string FakeData::Sentence() {
  // Five to ten words, the first capitalised, ending in a full stop.
  int64_t count = IntRange(5, 10);
  std::string out = Capitalised(Pick(kWords));
  for (int64_t i = 1; i < count; ++i) {
    out += ' ';
    out += Pick(kWords);
  }
  return out + ".";
}

std::string FakeData::Paragraph() {
  int64_t count = IntRange(3, 5);
  std::string out;
  for (int64_t i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    out += Sentence();
  }
  return out;
}

std::string FakeData::StreetAddress() {
  return fmt::format("{} {} {}", IntRange(1, 9999), Capitalised(Pick(kWords)),
                     Pick(kStreetSuffixes));
}

std::string FakeData::City() { return std::string(Pick(kCities)); }
std::string FakeData::Country() { return std::string(Pick(kCountries)); }
std::string FakeData::State() { return std::string(Pick(kStates)); }
std::string FakeData::PostalCode() { return Digits("#####"); }
double FakeData::Latitude() { return RoundTo(FloatRange(-90, 90), 6); }
double FakeData::Longitude() { return RoundTo(FloatRange(-180, 180), 6); }

std::string FakeData::HexColor() { return fmt::format("#{:06x}", IntRange(0, 0xFFFFFF)); }

std::string FakeData::IPv4() {
  return fmt::format("{}.{}.{}.{}", IntRange(1, 254), IntRange(0, 255), IntRange(0, 255),
                     IntRange(1, 254));
}

std::string FakeData::CurrencyCode() { return std::string(Pick(kCurrencies)); }

std::string FakeData::UserName() {
  // Lower-cased first name, the last name's lower-cased initial and a number from 1 to 999, with
  // no separators.
  return ToLower(FirstName()) + ToLower(LastName()).substr(0, 1) + std::to_string(IntRange(1, 999));
}

std::string FakeData::CompanyName() {
  return fmt::format("{} {}", LastName(), Pick(kCompanySuffixes));
}

std::string FakeData::FirstName() { return std::string(Pick(kFirstNames)); }
std::string FakeData::LastName() { return std::string(Pick(kLastNames)); }
std::string FakeData::FullName() { return FirstName() + " " + LastName(); }

SharedFaker& ProcessFaker() {
  // Seeded with 0 and created on first use; the language guarantees this first-use initialisation
  // happens once even when several threads call at the same time.
  static SharedFaker faker(0);
  return faker;
}

Json GenerateExample(FakeData& faker, std::string_view name, std::string_view type,
                     const std::vector<std::string>& rules) {
  std::string lower = ToLower(name);
  // File fields get JSON null; no rule or name is consulted.
  if (type == "file") return nullptr;
  // Rules that decide the value come first; a field without them draws
  // exactly what the name/type table draws.
  if (std::optional<Json> chosen = ExampleFromRules(faker, lower, type, rules)) {
    // Both paths go through AdjustToRules, so rule limits apply to values chosen by rules as well
    // as to those chosen by type or name.
    return AdjustToRules(faker, type, rules, std::move(*chosen));
  }
  return AdjustToRules(faker, type, rules, ByType(faker, lower, type));
}

Json GenerateExample(SharedFaker& faker, std::string_view name, std::string_view type,
                     const std::vector<std::string>& rules) {
  return faker.With([&](FakeData& data) { return GenerateExample(data, name, type, rules); });
}

Json RegenerateValue(SharedFaker& faker, uint64_t seed, std::string_view name,
                     std::string_view type, const std::vector<std::string>& rules) {
  return faker.With([&](FakeData& data) {
    // Seeding inside the same With call keeps the seed and the draws that follow it together, so
    // generation starts from exactly this seed.
    data.Seed(seed);
    return GenerateExample(data, name, type, rules);
  });
}

Json RegenerateValue(std::string_view name, std::string_view type,
                     const std::vector<std::string>& rules) {
  // The current clock time in nanoseconds is the seed, so each call starts from a new seed unless
  // two calls read the same instant.
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto nanos =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  return RegenerateValue(ProcessFaker(), nanos, name, type, rules);
}

}  // namespace norvale::laravel
