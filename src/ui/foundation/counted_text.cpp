/*
 * Puts a number before the word that agrees with it. The entry is looked up in a short list of
 * counted entries, and its place there is the index into the word arrays of the language. The
 * language itself is recognised from the table the caller passes, and a plural rule for that
 * language then picks the array. Whatever has no special form keeps the catalog's word.
 */
#include "ui/foundation/counted_text.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

namespace tambrelo::ui {
namespace {

// The catalog's entries that follow a count.
constexpr std::array<std::size_t, 11> kCountedEntries = {11, 12, 19, 20, 21, 22, 25, 26, 57, 62, 150};

// A language's forms of those entries, in that order: for one (or, in
// French and Portuguese, for 0 and 1), and for Russian's 2 to 4.
struct Forms {
  // Both arrays run parallel to kCountedEntries, so a new entry has to go in at the same place in
  // every language. A forgotten last word still compiles and leaves an empty view, which would
  // show a number with nothing after it.
  std::array<std::string_view, 11> one;
  std::array<std::string_view, 11> few;  // empty: the catalog's word
};

// The second array stays empty here and in the other tables with two forms, since only the Russian
// branch reads it.
constexpr Forms kEnglishForms{{"output open", "reconnect failure", "block", "overrun", "skipped note-on", "packet",
                               "decode error", "callback decode", "Active note", "voice", "device underrun"},
                              {}};
constexpr Forms kGermanForms{
    {"Ausgabe geöffnet", "Fehler beim Neuverbinden", "Block", "Überlauf", "übersprungenes Note-on", "Paket",
     "Dekodierfehler", "Dekodierung im Callback", "aktive Note", "Stimme", "Geräte-Unterlauf"},
    {}};
constexpr Forms kFrenchForms{
    {"ouverture de sortie", "échec de reconnexion", "bloc", "dépassement", "note-on ignoré", "paquet",
     "erreur de décodage", "décodage en callback", "note active", "voix", "sous-débit du périphérique"},
    {}};
constexpr Forms kSpanishForms{{"apertura de salida", "fallo de reconexión", "bloque", "desbordamiento",
                               "note-on omitido", "paquete", "error de decodificación", "decodificación en callback",
                               "nota activa", "voz", "subdesbordamiento del dispositivo"},
                              {}};
constexpr Forms kPortugueseForms{
    {"abertura de saída", "falha de reconexão", "bloco", "estouro", "note-on ignorado", "pacote",
     "erro de decodificação", "decodificação no callback", "nota ativa", "voz", "subfluxo do dispositivo"},
    {}};
// Russian: one after 1, 21, 31 … (not 11); few after 2–4, 22–24 … (not
// 12–14); the many form, for the rest, differs from the catalog's word.
constexpr Forms kRussianForms{
    {"открытие выхода", "сбой переподключения", "блок", "переполнение", "пропущенный note-on", "пакет",
     "ошибка декодирования", "декодирование в callback", "активная нота", "голос", "опустошение буфера устройства"},
    {"открытия выхода", "сбоя переподключения", "блока", "переполнения", "пропущенных note-on", "пакета",
     "ошибки декодирования", "декодирования в callback", "активные ноты", "голоса", "опустошения буфера устройства"}};
// The third Russian form, read at the same index as the two above. Together they cover every
// count, so for a counted entry the Russian catalog word is never the one shown.
constexpr std::array<std::string_view, 11> kRussianMany = {"открытий выхода",
                                                           "сбоев переподключения",
                                                           "блоков",
                                                           "переполнений",
                                                           "пропущенных note-on",
                                                           "пакетов",
                                                           "ошибок декодирования",
                                                           "декодирований в callback",
                                                           "активных нот",
                                                           "голосов",
                                                           "опустошений буфера устройства"};

// Compares addresses, not contents: the caller must pass the very table that app_strings returns.
// A copy would match no language and fall back to the catalog's word.
bool is_table(const AppStrings& strings, UiLocale locale) { return &strings == &app_strings(locale); }

}  // namespace

// The entry must lie below kAppStringCount, as the table is indexed without a check. An entry that
// is not in the counted list skips the language rules and is shown as the catalog has it.
std::string counted_text(const AppStrings& strings, std::size_t entry, std::uint64_t count) {
  const auto* at = std::find(kCountedEntries.begin(), kCountedEntries.end(), entry);
  std::string_view word = strings[entry];
  if (at != kCountedEntries.end()) {
    const auto i = static_cast<std::size_t>(at - kCountedEntries.begin());
    if (is_table(strings, UiLocale::English)) {
      if (count == 1) word = kEnglishForms.one[i];
    } else if (is_table(strings, UiLocale::German)) {
      if (count == 1) word = kGermanForms.one[i];
    } else if (is_table(strings, UiLocale::Spanish)) {
      if (count == 1) word = kSpanishForms.one[i];
    } else if (is_table(strings, UiLocale::French)) {
      // Zero takes the singular here, so entry 19 reads "0 bloc" and "1 bloc"; in the English,
      // German and Spanish branches zero keeps the catalog's word.
      if (count < 2) word = kFrenchForms.one[i];
    } else if (is_table(strings, UiLocale::Portuguese)) {
      if (count < 2) word = kPortugueseForms.one[i];
    } else if (is_table(strings, UiLocale::Russian)) {
      // The last two digits are needed beside the last one to catch the teens. 21 gives ones 1 and
      // tens 21, so the first form; 22 gives the few form; 11 and 112 (tens 12) fall through to
      // the many form, as does 0.
      const std::uint64_t tens = count % 100, ones = count % 10;
      if (ones == 1 && tens != 11) {
        word = kRussianForms.one[i];
      } else if (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14)) {
        word = kRussianForms.few[i];
      } else {
        word = kRussianMany[i];
      }
    }
    // The Chinese, Japanese and Korean words read alike after every number.
  }
  return fmt::format("{} {}", count, word);
}

}  // namespace tambrelo::ui
