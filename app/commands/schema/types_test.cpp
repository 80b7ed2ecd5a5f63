/*
 * Checks the registry with real records and a small self-referring type: each path is described
 * once, nested types finish first, text and lists are inlined, and the inline context is off again
 * afterwards. The record checks then read the stored descriptions through find(), covering the
 * names, attributes and documentation from which the page client is written. Each registry test
 * fills its own TypeRegistry, and a record has to be referenced before find() can return it.
 */
#include "schema/types.hpp"

#include <gtest/gtest.h>

#include "frame/command_error.hpp"
#include "storage/records.hpp"
#include "tasks/records.hpp"
#include "recurrence/records.hpp"
#include "tasks/records.hpp"

namespace quembly_lib::schema {
namespace {

using vindrel_core::tasks::Task;

// Gives the first match or null. The pointer leads into the caller's vector, so it must not
// outlive that description.
const Attribute* attribute(const Attributes& attributes, std::string_view key) {
  for (const auto& a : attributes) {
    if (a.key == key) return &a;
  }
  return nullptr;
}

TEST(TypeRegistry, DescribesEachPathOnceAndNestedTypesFirst) {
  TypeRegistry registry;
  TypeExpr first = json::reference<Task>(registry);
  TypeExpr again = json::reference<Task>(registry);
  TypeExpr in_list = json::type_expr<std::vector<Task>>(registry);
  EXPECT_EQ(first, again);
  EXPECT_EQ(first.form, TypeExpr::RefForm::Named);
  EXPECT_EQ(first.path, "vindrel_core::tasks::Task");
  ASSERT_TRUE(in_list.is_inline_ref());
  EXPECT_EQ(in_list.path, kListPath);
  // The list is inlined but its element stays a named reference: the context is off when the list
  // is taken, and reference() keeps it off while define runs.
  EXPECT_EQ(in_list.definition.front().items.front(), first);

  // TaskStatus and Schedule finish before Task; the string and list types carry no
  // definition of their own.
  const auto& order = registry.order();
  // A missing path gives the end position, so an absent nested type fails the comparisons below;
  // the count after them rules out Task itself being absent.
  auto pos = [&](std::string_view p) { return std::find(order.begin(), order.end(), p) - order.begin(); };
  EXPECT_LT(pos("vindrel_core::tasks::TaskStatus"), pos("vindrel_core::tasks::Task"));
  EXPECT_LT(pos("vindrel_core::tasks::Schedule"), pos("vindrel_core::tasks::Task"));
  EXPECT_EQ(std::count(order.begin(), order.end(), "vindrel_core::tasks::Task"), 1);
  // Lists of two element types share the one list entry; each use carries its own list.
  TypeExpr texts = json::type_expr<std::vector<std::string>>(registry);
  EXPECT_EQ(std::count(order.begin(), order.end(), kListPath), 1);
  // Equality is structural, so a fresh string_type call matches the list's element when both carry
  // the same inline string primitive.
  EXPECT_EQ(texts.definition.front().items.front(), string_type(registry));
  EXPECT_FALSE(registry.find(kStringPath)->definition);
  EXPECT_FALSE(registry.find(kListPath)->definition);
  EXPECT_FALSE(registry.inline_context());
}

// A type that refers to itself while it is being described gets a named reference.
void describe_self(TypeRegistry& registry, NamedType& type);
TypeExpr define_self(TypeRegistry& registry) {
  FieldDesc f;
  f.name = "next";
  // Reached from describe_self, this call finds the unfinished entry for the path, skips describe
  // and returns a named reference, which ends the recursion.
  f.type.push_back(TypeExpr::nullable(registry.reference("test::Node", {}, {}, false, describe_self, define_self)));
  return TypeExpr::object({f});
}
void describe_self(TypeRegistry& registry, NamedType& type) {
  type.name = "Node";
  type.module = "test";
  type.definition = define_self(registry);
}

TEST(TypeRegistry, SelfReferenceEndsWithANamedReference) {
  TypeRegistry registry;
  TypeExpr ref = registry.reference("test::Node", {}, {}, false, describe_self, define_self);
  const NamedType* node = registry.find("test::Node");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->definition->fields[0].data_type().items[0], ref);
  // The path joins the order only when the outer call finishes, so the nested use adds no second
  // entry.
  EXPECT_EQ(registry.described(), 1u);
}

TEST(TypeRegistry, TextIsInlineAndRestoresTheContext) {
  TypeRegistry registry;
  TypeExpr text = string_type(registry);
  ASSERT_TRUE(text.is_inline_ref());
  EXPECT_EQ(text.definition.front(), TypeExpr::prim(Primitive::String));
  EXPECT_FALSE(registry.inline_context());
  // The next named type is still a named reference.
  EXPECT_EQ(json::reference<vindrel_core::folders::Folder>(registry).form, TypeExpr::RefForm::Named);
}

TEST(RecordDescriptions, FieldsAttributesAndDocumentation) {
  TypeRegistry registry;
  json::reference<Task>(registry);
  const NamedType* task = registry.find("vindrel_core::tasks::Task");
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->name, "Task");
  EXPECT_EQ(task->module, "vindrel_core::tasks");
  EXPECT_EQ(task->doc, "");
  const auto& fields = task->definition->fields;
  // ASSERT ends the test on a wrong count, because the fixed indexes below could otherwise read
  // past the end. They follow the stored field order, so inserting a field shifts them.
  ASSERT_EQ(fields.size(), 14u);
  EXPECT_EQ(fields[7].name, "completed_at");
  EXPECT_EQ(fields[7].data_type(), TypeExpr::nullable(TypeExpr::prim(Primitive::F64)));
  // The override marks a field whose described type was set by hand; the F64 of CoreInfo further
  // down has the same primitive and no such attribute.
  EXPECT_NE(attribute(fields[7].attributes, kTypeOverride), nullptr);
  EXPECT_EQ(fields[8].doc, "");  // show_in_calendar
  EXPECT_EQ(fields[9].doc,
            " Видна ли на Timeline. Сама по себе задачу туда не ставит: сетка рисует только\n"
            " задачи со временем «с — до».");
  EXPECT_EQ(fields[4].data_type(), TypeExpr::prim(Primitive::U8));
  EXPECT_EQ(std::get<std::string>(attribute(task->definition->attributes, kRenameSerialize)->value), "camelCase");

  const NamedType* schedule = registry.find("vindrel_core::tasks::Schedule");
  const auto& def = *schedule->definition;
  ASSERT_EQ(def.variants.size(), 5u);
  EXPECT_EQ(def.variants[3].name, "AllDayDeadline");
  EXPECT_EQ(def.variants[2].fields[0].name, "start_at");
  EXPECT_NE(attribute(def.variants[2].fields[0].attributes, kTypeOverride), nullptr);
  EXPECT_EQ(def.variants[0].fields_kind, VariantDesc::Fields::None);
  EXPECT_EQ(std::get<std::string>(attribute(def.attributes, kTag)->value), "kind");
  // The paragraph must start right after the blank line, which is stored as two adjacent line
  // feeds. If both searches failed, npos would be compared with npos + 2, which wraps to 1, so the
  // check still fails.
  EXPECT_EQ(schedule->doc.find(" Время задачи."), schedule->doc.find("\n\n") + 2);

  json::reference<vindrel_core::db::CoreInfo>(registry);
  const auto& info = registry.find("vindrel_core::db::CoreInfo")->definition->fields;
  EXPECT_EQ(info[2].data_type(), TypeExpr::prim(Primitive::F64));
  EXPECT_TRUE(info[2].attributes.empty());  // a real double: no override
  EXPECT_EQ(info[0].data_type(), TypeExpr::prim(Primitive::U32));

  json::reference<vindrel_core::events::ChangeKind>(registry);
  const auto& kinds = registry.find("vindrel_core::events::ChangeKind")->definition->variants;
  ASSERT_EQ(kinds.size(), 16u);
  EXPECT_EQ(kinds[0].doc, "");
  EXPECT_EQ(kinds[13].doc.find('\n') != std::string::npos, true);
  // The first character is the leading blank that stored documentation lines carry; doc_comment
  // strips it again when writing the client.
  EXPECT_EQ(kinds[13].doc[0], ' ');

  json::reference<vindrel_core::sort_key::Position>(registry);
  const auto& position = *registry.find("vindrel_core::sort_key::Position")->definition;
  // For an unnamed variant the client writes the payload under the content key, here "id"; without
  // that key variant_shape would leave the payload out.
  EXPECT_EQ(position.variants[2].fields_kind, VariantDesc::Fields::Unnamed);
  EXPECT_EQ(std::get<std::string>(attribute(position.attributes, kContent)->value), "id");

  json::reference<commands::CommandError>(registry);
  // With no rename attribute the field names stay as declared. The client takes this type from its
  // preamble, and render_typescript skips the registered one by name.
  EXPECT_TRUE(registry.find("quembly_lib::commands::CommandError")->definition->attributes.empty());
  json::reference<commands::HistoryLabels>(registry);
  EXPECT_EQ(registry.find("quembly_lib::commands::HistoryLabels")->doc, "");

  json::reference<vindrel_core::recurrence::OccurrencePatch>(registry);
  // This attribute makes the generated client mark each key of the patch with "?", so a page may
  // send only the keys it changes.
  EXPECT_NE(attribute(registry.find("vindrel_core::recurrence::OccurrencePatch")->definition->attributes,
                      kContainerDefault),
            nullptr);
}

TEST(Naming, CamelCaseRules) {
  EXPECT_EQ(camel_case("completed_at"), "completedAt");
  EXPECT_EQ(camel_case("milestone_task_create_dated"), "milestoneTaskCreateDated");
  EXPECT_EQ(camel_case("run"), "run");
  EXPECT_EQ(lower_first("HabitEntries"), "habitEntries");
  // The empty line gets no leading blank: " a", a line feed, then nothing, a line feed and " b".
  EXPECT_EQ(doc_lines({"a", "", "b"}), " a\n\n b");
  EXPECT_EQ(doc_lines({}), "");
}

}  // namespace
}  // namespace quembly_lib::schema
