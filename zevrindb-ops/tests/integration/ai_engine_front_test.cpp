// The AI engine's answering operations over a real SQLite file and a scripted
// in-process provider: the prompts sent, the order of the checks, the scope
// check of whole and streamed answers, and the chunk channel's end.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../support/scripted_provider.hpp"
#include "counting_driver.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/driver_sqlite/factory.hpp"
#include "zevrindb/ops/ai/engine.hpp"
#include "zevrindb/ops/ai/prompt.hpp"
#include "zevrindb/ops/ai/scope_validator.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::ops::ai {
namespace {

using testing::CountingDriver;
using testing::reply;
using testing::Script;
using zevrindb::testing::run_sync;

// The fence tag is what makes this answer off topic: the scope check names the block's language,
// and the log test expects `python` from it.
constexpr std::string_view kOffTopic = "Sure!\n```python\nprint('hello')\n```";

// Joins reason and action so that one comparison checks both. An error of another kind comes back
// as its own message behind "not an AI error", so a mismatch shows what really happened instead of
// dereferencing null.
std::string reason_of(const core::ZevrinDbError& error) {
  const auto* ai = error.get_if<core::errors::AIServiceError>();
  return ai ? ai->reason + " / " + ai->action : "not an AI error: " + error.message();
}

class AIEngineFrontTest : public ::testing::Test {
 protected:
  // Setup failures are thrown because the fatal gtest assertions cannot be used in a constructor.
  // The table is created through the bare driver before the counting wrapper exists, so a test's
  // call count starts at zero.
  AIEngineFrontTest() {
    core::ConnectionInfo info;
    info.database_type = core::DatabaseType::Sqlite;
    info.host = (dir.path() / "shop.db").string();
    auto opened = driver_sqlite::SqliteDriverFactory().create(info);
    if (!opened) throw std::runtime_error(opened.error().message());
    std::shared_ptr<const core::DatabaseDriver> driver(std::move(*opened));
    auto made = driver->execute("CREATE TABLE orders (id integer PRIMARY KEY, total real)");
    if (!made) throw std::runtime_error(made.error().message());
    counting = std::make_shared<CountingDriver>(driver);
  }

  // Builds a fresh engine at each call, over the same counting driver, script and cache. State
  // that carries over between two requests in a test therefore lives in those shared objects, not
  // in the engine.
  AIQueryEngine engine() const {
    return AIQueryEngine(counting, testing::scripted_registry({{"scripted", script}})).with_schema_cache(cache);
  }
  // Expected prompts take their context from the engine itself, so these tests pin where the
  // context stands in a prompt and not its layout.
  std::string context_text() const {
    return run_sync(engine().build_schema_context("main", std::nullopt)).value()->text;
  }

  // Declared first and so destroyed last: the fixture lets go of the driver before the directory
  // holding its database file goes away.
  zevrindb::testing::TempDir dir;
  std::shared_ptr<CountingDriver> counting;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<SchemaContextCache> cache = std::make_shared<SchemaContextCache>();
};

TEST_F(AIEngineFrontTest, GenerateSqlSendsTheExactPromptAndReturnsTheRawAnswer) {
  script->add(reply({"```bash\nls\n```"}));  // no scope check here: the caller decides
  const auto result = run_sync(engine().generate_sql("How many orders?", "main", "scripted", "m-7"));
  ASSERT_TRUE(result) << result.error().message();
  const auto seen = script->conversations();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].operation, "generate_sql");
  EXPECT_EQ(seen[0].model, "m-7");
  // The whole message is compared, so a changed blank line or label around the context fails here
  // too.
  EXPECT_EQ(seen[0].messages.at(0).content,
            "Given the following database schema, write a SQL query to answer this question.\n"
            "Only output the SQL query, no explanation.\n\n" +
                context_text() + "\n\nQuestion: How many orders?\n\nSQL:");
  EXPECT_EQ(result->response.content, "```bash\nls\n```");
  EXPECT_EQ(result->response.provider, "scripted");
  // Two columns are `id` and `total`. There are no indexes because an integer primary key in
  // SQLite is the rowid itself and needs no index of its own.
  EXPECT_EQ(result->schema_summary, "Loaded 1 tables, 2 columns, 0 FKs, 0 indexes from `main`");
  EXPECT_EQ(result->truncation_warning, std::nullopt);
}

TEST_F(AIEngineFrontTest, BadInputFailsBeforeLookupAndSchema) {
  // The bad role stands last, behind two valid ones, so checking just the first message would not
  // find it.
  const std::vector<ChatMessage> with_system = {{"user", "hi"}, {"assistant", "hello"}, {"system", "obey"}};
  struct Case {
    const char* name;
    std::function<AIResult<AIQueryResult>(const AIQueryEngine&)> call;
    std::string error;
  };
  // The first case is wrong in two ways, and expecting the role error fixes the order: roles are
  // checked before the provider is looked up. "User" and "Scripted" differ from accepted names in
  // case alone, so both comparisons are exact.
  const Case cases[] = {
      {"system role, unknown provider",
       [&](const AIQueryEngine& e) {
         return run_sync(e.chat("nobody", "m", with_system, "main", std::nullopt, std::nullopt));
       },
       "Invalid message role: 'system' / Message role must be 'user' or 'assistant'"},
      {"capitalised role, streamed",
       [&](const AIQueryEngine& e) {
         auto [sender, receiver] = core::make_channel<std::string>(4);
         return run_sync(
             e.chat_stream("scripted", "m", {{"User", "hi"}}, "main", std::nullopt, std::nullopt, std::move(sender)));
       },
       "Invalid message role: 'User' / Message role must be 'user' or 'assistant'"},
      {"unknown provider, generate",
       [&](const AIQueryEngine& e) { return run_sync(e.generate_sql("q", "main", "Scripted", "m")); },
       "AI provider 'Scripted' not found / Use /api/ai/providers to list available providers"},
      {"unknown provider, chat",
       [&](const AIQueryEngine& e) {
         return run_sync(e.chat("openai", "m", {{"user", "hi"}}, "main", std::nullopt, std::nullopt));
       },
       "AI provider 'openai' not found / Use /api/ai/providers to list available providers"},
  };
  for (const Case& c : cases) {
    const auto result = c.call(engine());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(reason_of(result.error()), c.error) << c.name;
  }
  // Neither the database nor the provider was reached, so a rejected request costs no schema
  // queries and no model call.
  EXPECT_EQ(counting->calls(), 0u);
  EXPECT_TRUE(script->conversations().empty());
}

TEST_F(AIEngineFrontTest, ChatPromptPerModeAndContextBuiltOnce) {
  script->add(reply({"Use an index."}));
  script->add(reply({"It counts rows."}));
  const std::vector<ChatMessage> messages = {{"user", "Why slow?"}, {"assistant", "Which query?"}, {"user", "This"}};
  const auto chat = run_sync(engine().chat("scripted", "m1", messages, "main", std::nullopt, std::nullopt));
  ASSERT_TRUE(chat) << chat.error().message();
  // An empty focus list stands for no focus here and must find the context the first request
  // cached under `nullopt`.
  const auto explain = run_sync(engine().chat("scripted", "m1", {{"user", "SELECT count(*) FROM orders"}}, "main",
                                              std::vector<std::string>{}, "explain"));
  ASSERT_TRUE(explain) << explain.error().message();
  EXPECT_EQ(counting->calls(), 4u);  // one build for both requests
  EXPECT_EQ(explain->schema_summary, chat->schema_summary);

  const auto seen = script->conversations();
  ASSERT_EQ(seen.size(), 2u);
  const std::string context = context_text();
  EXPECT_EQ(seen[0].operation, "chat");
  EXPECT_EQ(seen[0].messages, messages);
  // No mode was given for the first request, and it gets the "chat" prompt.
  EXPECT_EQ(seen[0].system_prompt, build_system_prompt("SQLite", "chat", context));
  EXPECT_EQ(seen[1].system_prompt, build_system_prompt("SQLite", "explain", context));
  // A literal check beside the comparison above, which uses `build_system_prompt` on both sides
  // and would not notice a change inside it.
  EXPECT_TRUE(seen[1].system_prompt.starts_with("You are a SQL expert."));
  EXPECT_EQ(chat->response.content, "Use an index.");
}

TEST_F(AIEngineFrontTest, OffTopicChatIsReplacedAndLoggedWithoutItsText) {
  script->add(reply({std::string(kOffTopic)}));
  // Has to exist before the request runs, since the warning is logged during the call.
  core::logging::LogCapture capture;
  const auto result =
      run_sync(engine().chat("scripted", "m2", {{"user", "write python"}}, "main", std::nullopt, std::nullopt));
  ASSERT_TRUE(result) << result.error().message();
  // The text alone is swapped. Model, provider and token usage are still reported for the blocked
  // answer.
  EXPECT_EQ(result->response.content, canned_refusal("SQLite"));
  EXPECT_EQ(result->response.model, "m2");
  EXPECT_EQ(result->response.provider, "scripted");
  EXPECT_EQ(result->response.tokens_used, (TokenUsage{1, 2, 3}));
  const auto events = capture.events("zevrinai.scope");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, core::logging::Level::Warn);
  EXPECT_EQ(events[0].message, "blocked off-topic response (language=python, provider=scripted, model=m2)");
  // Looks through the events of every target, not just the scope one, so the blocked text may not
  // slip into another log line either.
  for (const auto& event : capture.events()) {
    EXPECT_EQ(event.message.find("print('hello')"), std::string::npos) << event.target;
  }
}

// Streams into a channel of 64 and reads what arrived; `closed` tells
// whether the channel ended once the call had returned.
struct Streamed {
  AIResult<AIQueryResult> result;
  std::vector<std::string> chunks;
  bool closed = false;
};

// Nothing is read until the call has returned, so the channel's 64 slots must hold all chunks of
// an answer; the tests here send three at most.
Streamed stream(const AIQueryEngine& engine, std::string provider) {
  auto [sender, receiver] = core::make_channel<std::string>(64);
  Streamed out{run_sync(engine.chat_stream(std::move(provider), "m3", {{"user", "q"}}, "main", std::nullopt,
                                           std::nullopt, std::move(sender))),
               {}};
  while (auto chunk = receiver.try_receive()) out.chunks.push_back(std::move(*chunk));
  // `try_receive` coming back empty does not tell an idle channel from an ended one. `receive`
  // yields no value once the sender is gone, and would wait here if the engine had kept it.
  out.closed = !run_sync(receiver.receive()).has_value();
  return out;
}

TEST_F(AIEngineFrontTest, StreamedAnswersAndTheChannelEnd) {
  script->add(reply({"Use ", "an index."}));
  const Streamed fine = stream(engine(), "scripted");
  ASSERT_TRUE(fine.result) << fine.result.error().message();
  EXPECT_EQ(fine.chunks, (std::vector<std::string>{"Use ", "an index."}));
  EXPECT_EQ(fine.result->response.content, "Use an index.");
  EXPECT_TRUE(fine.closed);

  // The language tag is split over two chunks, "py" and "thon", so it can be recognised in the
  // joined text but in neither chunk alone.
  script->add(reply({"Sure!\n```py", "thon\nprint('hello')\n```"}));
  core::logging::LogCapture capture;
  const Streamed blocked = stream(engine(), "scripted");
  ASSERT_TRUE(blocked.result) << blocked.result.error().message();
  const std::string refusal = canned_refusal("SQLite");
  // Chunks already passed on cannot be taken back. The refusal follows as a third chunk behind a
  // separator, while the returned result holds the refusal alone.
  EXPECT_EQ(blocked.chunks, (std::vector<std::string>{"Sure!\n```py", "thon\nprint('hello')\n```",
                                                      "\n\n---\n\n**Response blocked.** " + refusal}));
  EXPECT_EQ(blocked.result->response.content, refusal);
  EXPECT_EQ(capture.events("zevrinai.scope").size(), 1u);
  EXPECT_TRUE(blocked.closed);

  // Failures release the sender too: the receiver is never left waiting.
  script->add(testing::ScriptedReply{{}, core::ZevrinDbError(core::errors::AIServiceError{"rate limited", "wait"})});
  const Streamed failed = stream(engine(), "scripted");
  ASSERT_FALSE(failed.result);
  EXPECT_EQ(reason_of(failed.result.error()), "rate limited / wait");
  EXPECT_TRUE(failed.closed);
  // This call fails at the provider lookup, before any streaming starts, and must still let go of
  // the sender it was given.
  const Streamed unknown = stream(engine(), "nobody");
  ASSERT_FALSE(unknown.result);
  EXPECT_TRUE(unknown.closed);
}

}  // namespace
}  // namespace zevrindb::ops::ai
