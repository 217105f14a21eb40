/*
 * Runs a bank's provenance record against a pinned contract and checks which text the first
 * mismatch gives. The stages run in a fixed order: upstream identity, licence identity, then the
 * legal artifacts one by one in manifest order. Tests start from the shared fixture bank, whose
 * manifest and contract agree, change a copy of one side and compare the message. The last test
 * looks at the program's own contract, whose sizes, digests and contributor name are still open,
 * so that it admits no bank.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "audio/bank/pinned_contract.hpp"
#include "audio/paths/bank_paths.hpp"
#include "bank_fixture.hpp"

namespace tambrelo {
namespace {

using test::FixtureBank;

// The bank is shared between the tests and handed out const: a test that needs a change copies the
// manifest's provenance or the contract first.
const FixtureBank& fixture() { return test::shared_fixture_bank(); }

// One text covers the whole first stage and the next one the whole second stage, so the message
// does not say which field differed. The tables carry a label for that reason.
constexpr std::string_view kUpstream = "piano bank provenance does not match the pinned upstream archive";
constexpr std::string_view kLicense = "piano bank license metadata does not match the pinned CC BY 3.0 contract";

// Folds success and failure into one string, so a table can expect "<passes>" in the same column
// as the error texts.
std::string check(const ProvenanceDescriptor& provenance, const PinnedBankContract& contract) {
  auto checked = check_provenance_contract(provenance, contract);
  return checked ? std::string("<passes>") : checked.error().message;
}

// Changes just the letters a to f of a hex digest, leaving its value the same, to show that
// digests are compared as text. The cast to unsigned char is needed because toupper is undefined
// for negative char values.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Apart from the unchanged and reordered records, a case breaks one thing or, where precedence is
// tested, two. Comparisons are exact: a trailing blank, a slash, a lower-case letter or "http" for
// "https" is enough to fail.
TEST(ProvenanceContract, EachStageFailsWithItsTextInOrder) {
  using Mutation = std::function<void(ProvenanceDescriptor&)>;
  struct Case {
    const char* what;
    Mutation mutate;
    std::string_view message;
  };
  const Case cases[] = {
      {"as published", [](ProvenanceDescriptor&) {}, "<passes>"},
      // Upstream identity.
      {"title with a trailing blank", [](ProvenanceDescriptor& p) { p.title += " "; }, kUpstream},
      {"author", [](ProvenanceDescriptor& p) { p.original_author = "Alexander holm"; }, kUpstream},
      {"no contributor", [](ProvenanceDescriptor& p) { p.contributors.clear(); }, kUpstream},
      {"a second contributor",
       [](ProvenanceDescriptor& p) {
         // The added contributor has the right role, and the first entry still matches, so it is
         // the count of contributors that is refused.
         p.contributors.push_back({"Someone Else", "retuned-sfz-mapping"});
       },
       kUpstream},
      {"contributor name", [](ProvenanceDescriptor& p) { p.contributors[0].name += "x"; }, kUpstream},
      {"contributor role", [](ProvenanceDescriptor& p) { p.contributors[0].role = "retuned-sfz"; }, kUpstream},
      {"landing page", [](ProvenanceDescriptor& p) { p.landing_page += "/"; }, kUpstream},
      {"archive link", [](ProvenanceDescriptor& p) { p.archive.url = "http" + p.archive.url.substr(5); }, kUpstream},
      {"archive file name", [](ProvenanceDescriptor& p) { p.archive.file_name = "SalamanderGrandPianoV3.tar.bz2"; },
       kUpstream},
      {"archive size", [](ProvenanceDescriptor& p) { p.archive.bytes += 1; }, kUpstream},
      {"archive digest in upper case", [](ProvenanceDescriptor& p) { p.archive.sha256 = upper(p.archive.sha256); },
       kUpstream},
      {"both stages wrong, the first is named",
       [](ProvenanceDescriptor& p) {
         // Title and licence expression are both emptied. The expected text is the upstream one,
         // which fixes the order of the first two stages.
         p.title.clear();
         p.license.expression.clear();
       },
       kUpstream},
      // Licence identity.
      {"expression", [](ProvenanceDescriptor& p) { p.license.expression = "CC-BY-4.0"; }, kLicense},
      {"licence name", [](ProvenanceDescriptor& p) { p.license.name += "."; }, kLicense},
      {"licence link", [](ProvenanceDescriptor& p) { p.license.url.pop_back(); }, kLicense},
      {"notice name", [](ProvenanceDescriptor& p) { p.license.notice = "notice"; }, kLicense},
      {"legal code name", [](ProvenanceDescriptor& p) { p.license.legal_code = "LICENSE"; }, kLicense},
      {"four artifacts, before any artifact is looked at",
       [](ProvenanceDescriptor& p) { p.license.artifacts.push_back(p.license.artifacts[0]); }, kLicense},
      {"two artifacts", [](ProvenanceDescriptor& p) { p.license.artifacts.pop_back(); }, kLicense},
      // Legal artifacts, in manifest order.
      {"roles in another order",
       [](ProvenanceDescriptor& p) {
         auto& a = p.license.artifacts;
         // The braced list copies the three elements before the assignment replaces the contents,
         // so reading from the same container here is well defined. Artifacts are matched to the
         // contract by role, and their order in the manifest does not matter.
         a = {a[2], a[0], a[1]};  // upstream-license-evidence, notice, legal-code
       },
       "<passes>"},
      {"a role twice", [](ProvenanceDescriptor& p) { p.license.artifacts[1] = p.license.artifacts[0]; },
       "duplicate legal artifact role: notice"},
      {"an unexpected role before a duplicate",
       [](ProvenanceDescriptor& p) {
         // Element 0 gets an unknown role and element 2 repeats element 1. The walk goes in
         // manifest order and meets the unknown role first; a separate search for duplicates up
         // front would have named legal-code instead.
         p.license.artifacts[0].role = "license";
         p.license.artifacts[2] = p.license.artifacts[1];
       },
       "unexpected legal artifact role: license"},
      {"a notice with a source link",
       [](ProvenanceDescriptor& p) { p.license.artifacts[0].source_url = "https://example.org/NOTICE"; },
       "legal artifact notice differs from the pinned byte identity"},
      {"a legal code without its source link",
       [](ProvenanceDescriptor& p) { p.license.artifacts[1].source_url.reset(); },
       "legal artifact legal-code differs from the pinned byte identity"},
      {"another legal-code link", [](ProvenanceDescriptor& p) { *p.license.artifacts[1].source_url += "#"; },
       "legal artifact legal-code differs from the pinned byte identity"},
      {"another path", [](ProvenanceDescriptor& p) { p.license.artifacts[2].path = "bank/README"; },
       "legal artifact upstream-license-evidence differs from the pinned byte identity"},
      {"one byte more", [](ProvenanceDescriptor& p) { p.license.artifacts[0].bytes += 1; },
       "legal artifact notice differs from the pinned byte identity"},
      {"the pinned digest in upper case",
       [](ProvenanceDescriptor& p) { p.license.artifacts[1].sha256 = upper(p.license.artifacts[1].sha256); },
       "legal artifact legal-code differs from the pinned byte identity"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that one mutation does not leak into the next.
    ProvenanceDescriptor provenance = fixture().manifest().provenance;
    c.mutate(provenance);
    EXPECT_EQ(check(provenance, fixture().contract()), c.message) << c.what;
  }
}

TEST(ProvenanceContract, AnUnsafePinnedPathIsRefusedEvenWhenItMatches) {
  // The path rule is the last comparison: a contract (not the published
  // one) that pins an unsafe path admits no manifest.
  PinnedBankContract contract = fixture().contract();
  // The same unsafe path goes into the contract and the manifest, so the comparison of the two
  // succeeds and nothing but the path rule is left to refuse it. It shares the text of the byte
  // identity check.
  contract.legal_artifacts[0].path = "../NOTICE";
  ProvenanceDescriptor provenance = fixture().manifest().provenance;
  provenance.license.artifacts[0].path = "../NOTICE";
  EXPECT_EQ(check(provenance, contract), "legal artifact notice differs from the pinned byte identity");
}

TEST(ProvenanceContract, OpenValuesEqualNothing) {
  // A reference is enough here: the record stays as it was and the contract is the side that
  // changes.
  const ProvenanceDescriptor& provenance = fixture().manifest().provenance;
  struct Case {
    const char* what;
    // Empties one optional of the contract. An empty value must not act as a wildcard: the
    // unchanged manifest, which matches the full contract, has to fail at the stage that owns the
    // field.
    std::function<void(PinnedBankContract&)> open;
    std::string_view message;
  } cases[] = {
      {"contributor", [](PinnedBankContract& c) { c.contributor_name.reset(); }, kUpstream},
      {"archive size", [](PinnedBankContract& c) { c.archive_bytes.reset(); }, kUpstream},
      {"archive digest", [](PinnedBankContract& c) { c.archive_sha256.reset(); }, kUpstream},
      {"artifact size", [](PinnedBankContract& c) { c.legal_artifacts[2].bytes.reset(); },
       "legal artifact upstream-license-evidence differs from the pinned byte identity"},
      {"artifact digest", [](PinnedBankContract& c) { c.legal_artifacts[0].sha256.reset(); },
       "legal artifact notice differs from the pinned byte identity"},
  };
  for (const auto& c : cases) {
    PinnedBankContract contract = fixture().contract();
    c.open(contract);
    EXPECT_EQ(check(provenance, contract), c.message) << c.what;
  }
  // The program's own contract still has them open: every bank fails stage 1.
  EXPECT_EQ(check(provenance, production_bank_contract()), kUpstream);
}

TEST(ProvenanceContract, TheProductionContractHoldsThePublishedValues) {
  const PinnedBankContract& c = production_bank_contract();
  EXPECT_EQ(c.title, "Salamander Grand Piano V3");
  // Here and for the links the length stands in for the text: a lost or added character is caught,
  // a swapped one of equal length is not.
  EXPECT_EQ(c.original_author.size(), 14u);
  EXPECT_EQ(c.contributor_role, "retuned-sfz-mapping");
  EXPECT_EQ(c.landing_page.size(), 50u);
  EXPECT_EQ(c.archive_url.size(), 92u);
  EXPECT_EQ(c.archive_file_name, "SalamanderGrandPianoV3_OggVorbis.tar.bz2");
  // Ties the two fields together, so a new archive name cannot be entered in one and forgotten in
  // the other.
  EXPECT_TRUE(c.archive_url.ends_with("/" + c.archive_file_name));
  EXPECT_EQ(c.license_expression, "CC-BY-3.0");
  EXPECT_EQ(c.license_name, "Creative Commons Attribution 3.0 Unported");
  EXPECT_EQ(c.license_url.size(), 44u);
  EXPECT_EQ(c.license_notice, "NOTICE");
  EXPECT_EQ(c.license_legal_code, "LICENSE-CC-BY-3.0.txt");

  // Role, path and length of the source link, in the contract's order. A length of 0 means that
  // the row must have no link at all, not an empty one.
  const std::tuple<std::string_view, std::string_view, std::size_t> rows[] = {
      {"notice", "NOTICE", 0},
      {"legal-code", "LICENSE-CC-BY-3.0.txt", 57},
      {"upstream-license-evidence", "bank/SalamanderGrandPianoV3_OggVorbis/README", 0},
  };
  // Fatal, because the loop uses one index for both lists.
  ASSERT_EQ(c.legal_artifacts.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& [role, path, link_bytes] = rows[i];
    const PinnedLegalArtifact& row = c.legal_artifacts[i];
    EXPECT_EQ(row.role, role);
    EXPECT_EQ(row.path, path);
    // A row with an unsafe path could not be met by any manifest, since the path rule refuses it
    // even when both sides agree.
    EXPECT_TRUE(is_safe_relative_path(row.path));
    EXPECT_EQ(row.source_url.has_value(), link_bytes != 0) << role;
    // The check above does not end the test, so the link is read only when there is one.
    if (row.source_url) {
      EXPECT_EQ(row.source_url->size(), link_bytes);
    }
    // Left for the published set to supply.
    EXPECT_FALSE(row.bytes.has_value());
    EXPECT_FALSE(row.sha256.has_value());
  }
  // These three belong to the upstream stage, which is why the program's own contract fails there
  // before any licence or artifact is compared.
  EXPECT_FALSE(c.contributor_name.has_value());
  EXPECT_FALSE(c.archive_bytes.has_value());
  EXPECT_FALSE(c.archive_sha256.has_value());
}

}  // namespace
}  // namespace tambrelo
