// Official presets, saving providers, the AI overview and the model commands.

#include <filesystem>
#include <regex>

#include "commands/config/internal.h"
#include "config_test_support.h"

namespace qh::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace cfg = qh::commands::config;

// --- presets ------------------------------------------------------------------------------

using PresetsTest = ConfigTest;

// Pins the preset list as a whole: its length, the order of its entries, the key order inside each
// entry and a few chosen values. The size is asserted first because the later checks index entries
// 0 and 8 directly.
TEST_F(PresetsTest, OfficialListHasNinePresetsInOrder) {
    Json first = ok_call("get_official_providers").value;
    // A second call has to give an equal answer, so repeated requests must neither add entries nor
    // reorder them.
    EXPECT_EQ(ok_call("get_official_providers").value, first);
    ASSERT_EQ(first.size(), 9u);
    std::vector<std::string> ids, anthropic;
    for (const auto& p : first) {
        ids.push_back(p["id"]);
        if (p["api_type"] == "anthropic-messages") anthropic.push_back(p["id"]);
        EXPECT_TRUE(p["default_base_url"].is_string() && p["docs_url"].is_string()) << p["id"];
        // Keys are gathered by iterating, so the comparison covers their order as well as their
        // names. "name" comes before "default_base_url", which is not alphabetical, so a container
        // that sorts its keys would fail here.
        std::vector<std::string> keys;
        for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "default_base_url", "api_type", "suggested_models",
                                                  "requires_api_key", "docs_url"}));
        // A preset may have an empty model list, as ollama does below, and then there is no
        // element 0 to look at.
        if (!p["suggested_models"].empty()) {
            EXPECT_EQ(p["suggested_models"][0]["recommended"], true) << p["id"];
            int recommended = 0;
            // Each flag adds 0 or 1, so the sum counts the recommended models. A sum of 1,
            // together with the check on element 0, means that no later model is recommended.
            for (const auto& m : p["suggested_models"]) recommended += m["recommended"].get<bool>();
            EXPECT_EQ(recommended, 1) << p["id"];
        }
    }
    // This order fixes the positions used below: index 0 is qwen and index 8 is ollama.
    EXPECT_EQ(ids, (std::vector<std::string>{"qwen", "deepseek", "glm", "minimax", "moonshot", "hunyuan", "doubao",
                                             "qianfan", "ollama"}));
    EXPECT_EQ(anthropic, std::vector<std::string>{"minimax"});
    // The local preset offers no models and needs no key. Its list is an empty array, not null, so
    // a reader can loop over it without a special case.
    EXPECT_EQ(first[8]["suggested_models"], Json::array());
    EXPECT_EQ(first[8]["requires_api_key"], false);
    EXPECT_EQ(first[8]["default_base_url"], "http://localhost:11434");
    EXPECT_EQ(first[0]["name"], "Qwen (通义千问)");
    // One model is compared in full, so a change to any of its six fields shows up, including a
    // recommended flag that has to be an explicit false.
    EXPECT_EQ(first[0]["suggested_models"][4],
              Json::parse(R"({"id":"qwen-turbo","name":"Qwen Turbo","description":"快速响应版本",
                              "context_window":128000,"max_tokens":4096,"recommended":false})"));
    EXPECT_THAT(first[0]["default_base_url"].get<std::string>(), ::testing::EndsWith("/compatible-mode/v1"));
    EXPECT_TRUE(log.has("[官方 Provider] ✓ 返回 9 个官方 Provider 预设"));
}

// The older command gives the same nine providers in a smaller shape: suggested_models becomes
// models, and api_type, docs_url, context_window and max_tokens are gone. Adding a field to the
// newer list must not let it leak into this one.
TEST_F(PresetsTest, LegacyListLeavesOutTheNewerFields) {
    Json legacy = ok_call("get_ai_providers").value;
    ASSERT_EQ(legacy.size(), 9u);
    EXPECT_EQ(legacy[1],
              Json::parse(R"({"id":"deepseek","name":"DeepSeek","default_base_url":"https://api.deepseek.com",
        "models":[{"id":"deepseek-chat","name":"DeepSeek V3.2","description":"最新对话模型（非思考模式）","recommended":true},
                  {"id":"deepseek-reasoner","name":"DeepSeek V3.2 Reasoning","description":"推理增强模型（思考模式）","recommended":false}],
        "requires_api_key":true})"));
    // This test calls only get_ai_providers, yet both log lines have to appear: its own and the
    // one belonging to the official list.
    EXPECT_TRUE(log.has("[AI Provider] 获取支持的 AI Provider 列表（旧版）..."));
    EXPECT_TRUE(log.has("[官方 Provider] 获取官方 Provider 预设列表..."));
}

// Takes the real preset text, breaks it in one place per case and expects both readers to refuse
// it with the exact reason. Starting from valid text makes sure the edited spot is what causes the
// error.
TEST_F(PresetsTest, StrictReadingOfThePresetText) {
    Document presets = Document::parse(cfg::official_providers_text());
    struct Case {
        // The text is built on demand by a callable. The lambdas capture presets by reference,
        // which works because it is declared before the table and outlives it.
        std::function<std::string()> text;
        std::string reason;
    } cases[] = {
        {[&] {
             // Edits go to a copy, since the following cases need presets unchanged.
             Document d = presets;
             d[2].erase("requires_api_key");
             return d.dump();
         },
         "missing field `requires_api_key`"},
        {[&] {
             Document d = presets;
             // 4294967296 is 2^32, one more than the largest u32, 4294967295. The suffix makes it
             // an unsigned 64-bit value, so it reaches the reader without wrapping to 0.
             d[0]["suggested_models"][0]["max_tokens"] = 4294967296ull;
             return d.dump();
         },
         "invalid value: integer `4294967296`, expected u32"},
        {[&] {
             Document d = presets;
             d[0]["name"] = 3;
             return d.dump();
         },
         "invalid type: integer `3`, expected a string"},
        {[&] {
             Document d = presets;
             // Replaces a whole entry with a string, to tell a wrong entry apart from a wrong
             // field inside an entry.
             d[1] = "x";
             return d.dump();
         },
         "expected struct OfficialProvider"},
        {[&] {
             Document d = presets;
             d[0]["suggested_models"][1] = 1;
             return d.dump();
         },
         "expected struct SuggestedModel"},
        {[] {
             // Written by hand because a Document object cannot hold the key "id" twice. The
             // repeat exists only in raw text, so the reader has to notice it while parsing.
             return std::string(
                 R"([{"id":"a","id":"b","name":"n","api_type":"x","suggested_models":[],"requires_api_key":true}])");
         },
         "duplicate field `id`"},
        {[] { return std::string("[1,"); }, "parse error"},
    };
    for (const auto& c : cases) {
        // Both output shapes must be equally strict, so the seven cases make fourteen calls, each
        // with freshly built text.
        for (auto answer : {cfg::official_providers_answer, cfg::legacy_providers_answer}) {
            auto r = answer(c.text());
            // Stops the test on an unexpected success, because the next lines read the error,
            // which only a failed result has.
            ASSERT_FALSE(r.ok()) << c.reason;
            EXPECT_THAT(r.error(), StartsWith("解析 official-providers.json 失败: "));
            EXPECT_THAT(r.error(), HasSubstr(c.reason));
        }
    }
    // Unknown keys and absent optional fields are fine.
    auto ok = cfg::official_providers_answer(
        R"([{"id":"a","name":"n","api_type":"x","suggested_models":[{"id":"m","name":"M","recommended":false,"extra":1}],"requires_api_key":false,"more":2}])");
    // Asserted before the result is dereferenced below; the error is printed if the reader turned
    // out stricter than expected.
    ASSERT_TRUE(ok.ok()) << ok.error();
    // Optional fields left out of the text read as null in the answer, with no default such as 0
    // or an empty string put in their place.
    EXPECT_EQ((*ok)[0]["default_base_url"], nullptr);
    EXPECT_EQ((*ok)[0]["suggested_models"][0]["context_window"], nullptr);
}

// --- save_provider ------------------------------------------------------------------------

using SaveProviderTest = ConfigTest;

// Builds the save_provider arguments with a fixed base URL and API type, so that tests vary only
// the name, the models and the key. Callers can compare stored entries against these constants.
Document provider_args(const std::string& name, const Document& models, const Document& api_key = nullptr) {
    Document args = {{"providerName", name},
                     {"baseUrl", "https://api.example.test/v1"},
                     {"apiType", "openai-completions"},
                     {"models", models}};
    // A null key is left out of the arguments altogether, while an empty string is passed on.
    // Tests use this to tell "not given" from "given but empty".
    if (!api_key.is_null()) args["apiKey"] = api_key;
    return args;
}

TEST_F(SaveProviderTest, StoresTheProviderItsModelsAndTheAvailableKeys) {
    // The old entry for qwen/qwen-max carries an alias, so the later comparison can show that
    // saving resets it to an empty object.
    write_config(
        R"({"agents":{"defaults":{"model":"old/x","models":{"qwen/qwen-max":{"alias":"m"}}}},"meta":{"v":1}})");
    // The shapes are a complete model, one with an empty api and cost, one with a null cost and no
    // inputs, and one given as an array. The array is read by position: id, name, api, input,
    // contextWindow, maxTokens, reasoning, cost. Its cost [1,2] therefore means input 1 and output
    // 2, with both cache prices falling back to 0.
    Document models = Document::parse(R"([
        {"id":"qwen-max","name":"Qwen Max","contextWindow":128000,"maxTokens":8192,"reasoning":false,
         "cost":{"input":3,"output":1.5},"input":["text","image"]},
        {"id":"vl","name":"VL","api":"","input":["image"],"context_window":5,"cost":{}},
        {"id":"plain","name":"Plain","cost":null,"input":[]},
        ["pos","Positional","anthropic-messages",[],null,null,true,[1,2]]
    ])");
    EXPECT_EQ(ok_call("save_provider", provider_args("qwen", models, "sk-abcdefghijkl")).value, "Provider qwen 已保存");
    Document doc = config_doc();
    // A missing or null api takes the provider's type, but an empty string is kept as it is. An
    // empty input list becomes ["text"]. The snake_case context_window of "vl" is an unknown key,
    // so no contextWindow is stored for it.
    EXPECT_EQ(doc["models"]["providers"]["qwen"], Document::parse(R"({
        "apiKey":"sk-abcdefghijkl","baseUrl":"https://api.example.test/v1","models":[
        {"api":"openai-completions","contextWindow":128000,"cost":{"cacheRead":0.0,"cacheWrite":0.0,"input":3.0,"output":1.5},
         "id":"qwen-max","input":["text","image"],"maxTokens":8192,"name":"Qwen Max","reasoning":false},
        {"api":"","cost":{"cacheRead":0.0,"cacheWrite":0.0,"input":0.0,"output":0.0},"id":"vl","input":["image"],"name":"VL"},
        {"api":"openai-completions","cost":{"cacheRead":0,"cacheWrite":0,"input":0,"output":0},"id":"plain","input":["text"],"name":"Plain"},
        {"api":"anthropic-messages","cost":{"cacheRead":0.0,"cacheWrite":0.0,"input":1.0,"output":2.0},"id":"pos","input":["text"],
         "name":"Positional","reasoning":true}]})"));
    // Prices with a cost keep their fraction in the file; without one they are integers.
    std::string text = read_config();
    EXPECT_THAT(text, HasSubstr("\"input\": 3.0,"));
    // Only the model "plain" can match this. The comma directly after the 0 keeps "0.0," from
    // matching.
    EXPECT_THAT(text, HasSubstr("\"cacheRead\": 0,"));

    const Document& defaults = doc["agents"]["defaults"];
    EXPECT_EQ(defaults["model"], "old/x");  // the primary model is not touched
    // All four ids are listed under the provider's prefix, including those that arrived without an
    // api or as an array.
    EXPECT_EQ(defaults["models"],
              Document::parse(R"({"qwen/plain":{},"qwen/pos":{},"qwen/qwen-max":{},"qwen/vl":{}})"));
    EXPECT_EQ(doc["meta"]["v"], 1);
    // The fraction may have no, three, six or nine digits, because its length follows the clock
    // value, as the time_text test below shows. A fixed length would make this check fail now and
    // then.
    EXPECT_TRUE(std::regex_match(doc["meta"]["lastTouchedAt"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));
    EXPECT_TRUE(log.has("[保存 Provider] 保存 Provider: qwen (4 个模型)"));
    EXPECT_TRUE(log.has("[保存 Provider] 使用新的 API Key"));
    EXPECT_TRUE(log.has("[保存 Provider] ✓ Provider qwen 保存成功"));
    // The log may say that a new key is in use, but it must not contain the key.
    EXPECT_FALSE(log.has("sk-abcdefghijkl"));
}

// Covers the key rules on saving: an absent or empty key keeps the stored string, any other string
// replaces it, and a stored value that is not a string is dropped.
TEST_F(SaveProviderTest, ApiKeyIsKeptReplacedOrDropped) {
    write_config(R"({"models":{"providers":{"p":{"apiKey":"kept-key","extra":"gone","baseUrl":"old"},
                                            "q":{"apiKey":7}}}})");
    const Document one = Document::parse(R"([{"id":"a","name":"A"}])");
    // Null makes provider_args leave the argument out, so the two rounds cover a missing key and
    // an empty one.
    for (const Document& key : {Document(nullptr), Document("")}) {
        // Cleared in each round, so that the message checked below cannot come from the round
        // before.
        log.clear();
        ok_call("save_provider", provider_args("p", one, key));
        EXPECT_EQ(config_doc()["models"]["providers"]["p"]["apiKey"], "kept-key");
        // The provider entry is built anew, not merged. Only the key is carried over, so unknown
        // fields such as "extra" disappear.
        EXPECT_FALSE(config_doc()["models"]["providers"]["p"].contains("extra"));
        EXPECT_TRUE(log.has("[保存 Provider] 保留原有的 API Key"));
    }
    ok_call("save_provider", provider_args("p", one, "  "));  // blanks count as a key
    EXPECT_EQ(config_doc()["models"]["providers"]["p"]["apiKey"], "  ");

    // Starts a clean log for the two saves below, since the check that follows expects no message
    // about keys from either of them.
    log.clear();
    ok_call("save_provider", provider_args("q", one));
    // With neither models nor a key, the entry still gets an explicit empty list, and apiKey is
    // left out instead of being stored as null.
    ok_call("save_provider", provider_args("fresh", Document::array()));
    Document doc = config_doc();
    EXPECT_FALSE(doc["models"]["providers"]["q"].contains("apiKey"));  // non-string key dropped
    EXPECT_EQ(doc["models"]["providers"]["fresh"],
              Document::parse(R"({"baseUrl":"https://api.example.test/v1","models":[]})"));
    EXPECT_FALSE(log.has("API Key"));
    EXPECT_TRUE(log.has("保存 Provider: fresh (0 个模型)"));
}

// Saving again replaces the provider's own model list but only adds to the available models. After
// saving a and b and then only a, p/b remains available and remains the primary model, although
// the provider no longer lists it.
TEST_F(SaveProviderTest, SavingFewerModelsKeepsOldAvailableKeys) {
    ok_call("save_provider", provider_args("p", Document::parse(R"([{"id":"a","name":"A"},{"id":"b","name":"B"}])")));
    ok_call("set_primary_model", {{"modelId", "p/b"}});
    ok_call("save_provider", provider_args("p", Document::parse(R"([{"id":"a","name":"A"}])")));
    Document doc = config_doc();
    EXPECT_EQ(doc["agents"]["defaults"]["models"], Document::parse(R"({"p/a":{},"p/b":{}})"));
    EXPECT_EQ(doc["agents"]["defaults"]["model"], "p/b");
    EXPECT_EQ(doc["models"]["providers"]["p"]["models"].size(), 1u);
}

// Values of the wrong type on the way to a written key, here a string, an array and a number, give
// way to objects so that the save can go through. Keys off that path, such as "keep", are left
// alone.
TEST_F(SaveProviderTest, NonObjectsOnThePathAreReplaced) {
    write_config(R"({"models":"x","agents":{"defaults":[1]},"meta":5,"keep":true})");
    ok_call("save_provider", provider_args("p", Document::parse(R"([{"id":"a","name":"A"}])")));
    Document doc = config_doc();
    EXPECT_TRUE(doc["models"]["providers"]["p"].is_object());
    EXPECT_EQ(doc["agents"]["defaults"], Document::parse(R"({"models":{"p/a":{}}})"));
    EXPECT_TRUE(doc["meta"]["lastTouchedAt"].is_string());
    EXPECT_EQ(doc["keep"], true);
}

// Arguments are read completely before the command does any work, so a bad one leaves no file and
// no log line. In the positional form a model takes exactly eight elements here, so 1 and 9 are
// both refused, and a cost has room for four prices, so five are too many. A null input is refused
// even though a null cost is accepted in the save test above.
TEST_F(SaveProviderTest, MalformedArgumentsAreRefusedBeforeAnythingHappens) {
    struct Case {
        Document args;
        // The key is the argument named in the message. It stays "models" even when the fault lies
        // deep inside one model.
        std::string key, reason;
    } cases[] = {
        {provider_args("p", R"([{"id":"a","name":"A","contextWindow":-1}])"_json), "models",
         "invalid value: integer `-1`, expected u32"},
        {provider_args("p", R"([{"id":"a","name":"A","maxTokens":1.5}])"_json), "models",
         "invalid type: floating point `1.5`, expected u32"},
        {provider_args("p", R"([{"id":"a","name":"A","contextWindow":4294967296}])"_json), "models",
         "invalid value: integer `4294967296`, expected u32"},
        {provider_args("p", R"([{"id":"a","name":"A","input":null}])"_json), "models",
         "invalid type: null, expected a sequence"},
        {provider_args("p", R"([{"name":"A"}])"_json), "models", "missing field `id`"},
        {provider_args("p", R"([{"id":"a"}])"_json), "models", "missing field `name`"},
        {provider_args("p", R"(["x"])"_json), "models", "invalid type: string \"x\", expected struct ModelConfig"},
        {provider_args("p", R"([["a"]])"_json), "models",
         "invalid length 1, expected struct ModelConfig with 8 elements"},
        {provider_args("p", R"([["a","A",null,[],null,null,null,null,9]])"_json), "models",
         "invalid length 9, expected fewer elements in array"},
        {provider_args("p", R"([{"id":"a","name":"A","cost":"x"}])"_json), "models",
         "invalid type: string \"x\", expected struct ModelCostConfig"},
        {provider_args("p", R"([{"id":"a","name":"A","cost":[1,2,3,4,5]}])"_json), "models",
         "invalid length 5, expected fewer elements in array"},
        {{{"providerName", "p"}, {"baseUrl", "u"}, {"apiType", "t"}},
         "models",
         "command save_provider missing required key models"},
        {{{"providerName", "p"}, {"baseUrl", "u"}, {"apiKey", 1}, {"apiType", "t"}, {"models", Document::array()}},
         "apiKey",
         "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failed_call("save_provider", c.args),
                  "invalid args `" + c.key + "` for command `save_provider`: " + c.reason);
    // Not even the directory may exist, which shows that the refusal comes before any preparation
    // for writing.
    EXPECT_FALSE(std::filesystem::exists(home.config_dir()));
    EXPECT_FALSE(log.has("[保存 Provider]"));
}

// The second argument is in nanoseconds, and the fraction is printed in groups of three digits:
// none for 0, then three, six or nine, whichever is the shortest that loses nothing.
TEST(TimeText, FractionDigitsFollowThePrecision) {
    EXPECT_EQ(cfg::time_text(0, 0), "1970-01-01T00:00:00+00:00");
    // 1740816550 lies 29350 seconds after midnight UTC on 2025-03-01, and 29350 is 8 hours, 9
    // minutes and 10 seconds.
    EXPECT_EQ(cfg::time_text(1740816550, 123000000), "2025-03-01T08:09:10.123+00:00");
    EXPECT_EQ(cfg::time_text(1740816550, 123456000), "2025-03-01T08:09:10.123456+00:00");
    // 123456700 ns leaves 700 ns beyond whole microseconds, so all nine digits are printed,
    // trailing zeros included.
    EXPECT_EQ(cfg::time_text(1740816550, 123456700), "2025-03-01T08:09:10.123456700+00:00");
}

// --- overview and model commands ----------------------------------------------------------

using AiConfigTest = ConfigTest;

// Having no configuration is not an error: the primary model is null and both lists are empty
// arrays.
TEST_F(AiConfigTest, EmptyHomeGivesAnEmptyOverview) {
    EXPECT_EQ(ok_call("get_ai_config").value,
              Json::parse(R"({"primary_model":null,"configured_providers":[],"available_models":[]})"));
    EXPECT_TRUE(log.has("[AI 配置] 未找到 providers 配置或格式不正确"));
}

// Feeds the overview with well-formed and malformed providers side by side. A bad value must blank
// only its own field or drop only its own model, and the call as a whole has to succeed.
TEST_F(AiConfigTest, OverviewReadsEveryShape) {
    write_config(R"({
      "agents":{"defaults":{"model":{"primary":"b/m1","fallback":"x"},"models":{"z/none":{},"b/m1":{"alias":"q"}}}},
      "models":{"providers":{
        "b":{"baseUrl":"https://b","apiKey":"abcdefghi","models":[
           {"id":"m1","name":"Model 1","api":"openai-completions","contextWindow":128000,"maxTokens":8192},
           {"id":"m2","contextWindow":-1,"maxTokens":128000.0},
           {"name":"no id"}, {"id":5}, "text"]},
        "a":"just a string",
        "c":{"apiKey":"","models":"none"},
        "d":{"apiKey":"12345678"},
        "e":{"apiKey":"一二三四五六七八九"}}}})");
    Json v = ok_call("get_ai_config").value;
    EXPECT_EQ(v["primary_model"], "b/m1");
    // Available models are the keys of the models object in sorted order. z/none is listed
    // although no provider z exists.
    EXPECT_EQ(v["available_models"], Json::array({"b/m1", "z/none"}));
    std::vector<std::string> names;
    for (const auto& p : v["configured_providers"]) names.push_back(p["name"]);
    // The file starts with b, so this also shows that providers come out sorted by name. Entry
    // "a", a plain string, still gets a row.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(v["configured_providers"][0],
              Json::parse(R"({"name":"a","base_url":"","api_key_masked":null,"has_api_key":false,"models":[]})"));
    // The nine-character key shows its first and last four characters, which hides only the "e".
    // Model m2 has no name and borrows its id, while its window of -1 and its limit of 128000.0
    // are not unsigned integers and become null. The three entries without a string id are left
    // out.
    EXPECT_EQ(v["configured_providers"][1], Json::parse(R"({"name":"b","base_url":"https://b",
        "api_key_masked":"abcd...fghi","has_api_key":true,"models":[
        {"full_id":"b/m1","id":"m1","name":"Model 1","api_type":"openai-completions","context_window":128000,"max_tokens":8192,"is_primary":true},
        {"full_id":"b/m2","id":"m2","name":"m2","api_type":null,"context_window":null,"max_tokens":null,"is_primary":false}]})"));
    // An empty key string still counts as present and gets the same mask as a short one.
    EXPECT_EQ(v["configured_providers"][2]["api_key_masked"], "****");
    EXPECT_EQ(v["configured_providers"][2]["has_api_key"], true);
    // Eight characters would be shown completely by the first-four, last-four rule, so a key of
    // that length is masked as a whole.
    EXPECT_EQ(v["configured_providers"][3]["api_key_masked"], "****");
    // Length and cuts are counted in characters, not bytes: these nine characters take 27 bytes in
    // UTF-8, and a cut after four bytes would split the second one.
    EXPECT_EQ(v["configured_providers"][4]["api_key_masked"], "一二三四...六七八九");
    EXPECT_TRUE(log.has("[AI 配置] ✓ 最终结果 - 主模型: b/m1, 5 个 Provider, 2 个可用模型"));
    EXPECT_FALSE(log.has("abcdefghi"));
}

// Deleting a provider also removes its available models and the primary model if it belongs there.
// The match must include the slash: "qwen/" covers qwen/x and qwen/y but not qwen2/x.
TEST_F(AiConfigTest, DeleteProviderRemovesItsKeysOnly) {
    write_config(R"({"models":{"providers":{"qwen":{},"qwen2":{}}},
        "agents":{"defaults":{"model":"qwen/x","models":{"qwen/x":{},"qwen/y":{},"qwen2/x":{}}}}})");
    EXPECT_EQ(ok_call("delete_provider", {{"providerName", "qwen"}}).value, "Provider qwen 已删除");
    EXPECT_EQ(config_doc(), Document::parse(R"({"models":{"providers":{"qwen2":{}}},
        "agents":{"defaults":{"models":{"qwen2/x":{}}}}})"));

    // The same rule for a primary model stored as an object, in a document with no provider
    // section. Deleting qwen must leave qwen2/x alone; deleting qwen2 removes the whole object,
    // "k" included.
    write_config(R"({"agents":{"defaults":{"model":{"primary":"qwen2/x","k":1}}}})");
    ok_call("delete_provider", {{"providerName", "qwen"}});
    EXPECT_EQ(config_doc()["agents"]["defaults"]["model"]["primary"], "qwen2/x");
    ok_call("delete_provider", {{"providerName", "qwen2"}});
    EXPECT_EQ(config_doc(), Document::parse(R"({"agents":{"defaults":{}}})"));

    // Without a file, deleting an unknown provider still succeeds and writes an empty document.
    std::filesystem::remove(config_path());
    EXPECT_EQ(ok_call("delete_provider", {{"providerName", "none"}}).value, "Provider none 已删除");
    EXPECT_EQ(read_config(), "{}");
    // Only the camelCase argument name is recognised; the snake_case one counts as missing.
    EXPECT_THAT(failed_call("delete_provider", {{"provider_name", "x"}}),
                HasSubstr("command delete_provider missing required key providerName"));
}

// Walks through setting the primary model and adding and removing available ones, and shows that
// the two settings are independent of each other.
TEST_F(AiConfigTest, PrimaryAndAvailableModelCommands) {
    write_config(R"({"agents":{"defaults":{"model":{"primary":"a/b","other":1},"models":{"m/1":{"alias":"x"}}}}})");
    EXPECT_EQ(ok_call("set_primary_model", {{"modelId", "c/d"}}).value, "主模型已设置为 c/d");
    // The former object is replaced by a plain string, so its "other" field is gone too.
    EXPECT_EQ(config_doc()["agents"]["defaults"]["model"], "c/d");
    EXPECT_EQ(ok_call("add_available_model", {{"modelId", "m/1"}}).value, "模型 m/1 已添加");
    // Adding a model that is already listed resets its entry, which loses the alias.
    EXPECT_EQ(config_doc()["agents"]["defaults"]["models"]["m/1"], Document::object());
    // c/d is the primary model but was never listed as available. Removing it succeeds, changes
    // nothing in the list and leaves the primary model set.
    EXPECT_EQ(ok_call("remove_available_model", {{"modelId", "c/d"}}).value, "模型 c/d 已移除");
    EXPECT_EQ(ok_call("remove_available_model", {{"modelId", "m/1"}}).value, "模型 m/1 已移除");
    // Comparing the whole document shows that the emptied models object stays and that these
    // commands add no time stamp.
    EXPECT_EQ(config_doc(), Document::parse(R"({"agents":{"defaults":{"model":"c/d","models":{}}}})"));
    EXPECT_TRUE(log.has("[设置主模型] ✓ 主模型已设置为: c/d"));

    // A string where an object is needed gives way to one, so adding a model works from this state
    // as well.
    write_config(R"({"agents":"x"})");
    ok_call("add_available_model", {{"modelId", "n/1"}});
    EXPECT_EQ(config_doc(), Document::parse(R"({"agents":{"defaults":{"models":{"n/1":{}}}}})"));
    // An empty id is accepted and stored as an empty string; it does not clear the setting.
    ok_call("set_primary_model", {{"modelId", ""}});
    EXPECT_EQ(config_doc()["agents"]["defaults"]["model"], "");
}

}  // namespace
}  // namespace qh::testing
