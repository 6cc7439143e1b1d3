/*
 * Returns the JSON Schema (draft 2020-12) for the run report as a raw string literal with static
 * storage, so the returned string_view stays valid for the whole run. Each object in it is closed
 * with additionalProperties false, so a report that adds a field fails validation. Fields that may
 * have no value stay required and hold null instead of being left out. Shapes used in several
 * places (name lists, counts, milliseconds, timestamps and the per-stack record) sit under $defs
 * and are referenced with $ref. format_version is pinned to 1.
 */
#include "report/render.h"

namespace stratoweft::report {

// Built into the program so that the schema and the writer cannot drift apart; a test validates
// written reports against it.
std::string_view ReportSchema() {
  // Because this is a raw literal, C++ leaves backslashes alone and only JSON unescapes them. The
  // time pattern's "\\." therefore reaches the regex as an escaped, literal dot. That pattern
  // requires exactly three millisecond digits and either Z or a ±hh:mm offset, so a time without
  // milliseconds or with a +hhmm offset is rejected. execution_id holds digits only but is stored
  // as a string. For lower_bound_ms, a critical path of 300 ms with 1000 ms of work at concurrency
  // 4 gives max(300, 250) = 300. The text must never contain the delimiter )json".
  return R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$id": "https://stratoweft.dev/schemas/report-1.schema.json",
  "title": "stratoweft run report",
  "description": "The record of one stratoweft run, written by --report json=PATH.",
  "type": "object",
  "additionalProperties": false,
  "required": ["format_version", "tool", "execution_id", "command", "action", "target",
               "arguments", "selection", "concurrency", "ordered", "retries",
               "detailed_exitcode", "drift", "started_at", "finished_at", "duration_ms",
               "outcome", "exit_code", "interrupted", "errors", "totals", "timing", "stacks"],
  "properties": {
    "format_version": {"const": 1},
    "tool": {
      "type": "object",
      "additionalProperties": false,
      "required": ["name", "version", "commit"],
      "properties": {
        "name": {"const": "stratoweft"},
        "version": {"type": "string"},
        "commit": {"type": "string"}
      }
    },
    "execution_id": {"type": "string", "pattern": "^[0-9]+$"},
    "command": {"enum": ["apply", "plan", "destroy", "validate", "run", "init"]},
    "action": {"type": "string"},
    "target": {"type": "string"},
    "arguments": {"type": "array", "items": {"type": "string"}},
    "selection": {
      "type": "object",
      "additionalProperties": false,
      "required": ["stacks", "any_tags", "all_tags", "dependencies", "dependants",
                   "changed_since", "rerun_of"],
      "properties": {
        "stacks": {"$ref": "#/$defs/names"},
        "any_tags": {"$ref": "#/$defs/names"},
        "all_tags": {"$ref": "#/$defs/names"},
        "dependencies": {"type": "boolean"},
        "dependants": {"type": "boolean"},
        "changed_since": {
          "oneOf": [
            {"type": "null"},
            {
              "type": "object",
              "additionalProperties": false,
              "required": ["ref", "merge_base", "merge_base_time", "uncommitted"],
              "properties": {
                "ref": {"type": "string"},
                "merge_base": {"type": "string"},
                "merge_base_time": {"type": "string"},
                "uncommitted": {"type": "boolean"}
              }
            }
          ]
        },
        "rerun_of": {
          "oneOf": [
            {"type": "null"},
            {
              "type": "object",
              "additionalProperties": false,
              "required": ["execution_id", "path"],
              "properties": {
                "execution_id": {"type": "string"},
                "path": {"type": "string"}
              }
            }
          ]
        }
      }
    },
    "concurrency": {"type": "integer"},
    "ordered": {"type": "boolean"},
    "retries": {"type": "integer"},
    "detailed_exitcode": {"type": "boolean"},
    "drift": {"type": "boolean"},
    "started_at": {"$ref": "#/$defs/time"},
    "finished_at": {"$ref": "#/$defs/time"},
    "duration_ms": {"$ref": "#/$defs/millis"},
    "outcome": {"enum": ["succeeded", "succeeded_with_changes", "failed", "interrupted",
                         "invalid"]},
    "exit_code": {"type": "integer", "minimum": 0},
    "interrupted": {"type": "boolean"},
    "errors": {
      "type": "array",
      "description": "The error reports the run printed, in order.",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["message", "warning", "errors"],
        "properties": {
          "message": {"type": "string"},
          "warning": {"type": "boolean"},
          "errors": {"type": "array", "items": {"type": "string"}}
        }
      }
    },
    "totals": {
      "type": "object",
      "additionalProperties": false,
      "required": ["stacks", "succeeded", "failed", "aborted", "not_started", "disabled",
                   "previously_succeeded", "with_changes", "add", "change", "destroy"],
      "properties": {
        "stacks": {"$ref": "#/$defs/count"},
        "succeeded": {"$ref": "#/$defs/count"},
        "failed": {"$ref": "#/$defs/count"},
        "aborted": {"$ref": "#/$defs/count"},
        "not_started": {"$ref": "#/$defs/count"},
        "disabled": {"$ref": "#/$defs/count"},
        "previously_succeeded": {"$ref": "#/$defs/count"},
        "with_changes": {"$ref": "#/$defs/count"},
        "add": {"$ref": "#/$defs/count"},
        "change": {"$ref": "#/$defs/count"},
        "destroy": {"$ref": "#/$defs/count"}
      }
    },
    "timing": {
      "type": "object",
      "additionalProperties": false,
      "required": ["critical_path_ms", "critical_path", "work_ms", "lower_bound_ms"],
      "properties": {
        "critical_path_ms": {"$ref": "#/$defs/millis"},
        "critical_path": {"$ref": "#/$defs/names"},
        "work_ms": {"$ref": "#/$defs/millis"},
        "lower_bound_ms": {
          "$ref": "#/$defs/millis",
          "description": "max(critical path, work / concurrency): no run of this selection can be faster."
        }
      }
    },
    "stacks": {"type": "array", "items": {"$ref": "#/$defs/stack"}}
  },
  "$defs": {
    "names": {"type": "array", "items": {"type": "string"}},
    "count": {"type": "integer", "minimum": 0},
    "millis": {"type": "integer", "minimum": 0},
    "time": {
      "type": "string",
      "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}(Z|[+-][0-9]{2}:[0-9]{2})$"
    },
    "optional_time": {"oneOf": [{"type": "null"}, {"$ref": "#/$defs/time"}]},
    "exit_code": {"type": ["integer", "null"]},
    "log": {"type": ["string", "null"]},
    "stack": {
      "type": "object",
      "additionalProperties": false,
      "required": ["name", "path", "tags", "disabled", "selected_because", "needs", "deleted",
                   "status", "reason", "started_at", "finished_at", "duration_ms", "waited_ms",
                   "from_execution_id", "tries", "hooks", "changes", "error"],
      "properties": {
        "name": {"type": "string"},
        "path": {"type": "string"},
        "tags": {"$ref": "#/$defs/names"},
        "disabled": {"type": "boolean"},
        "selected_because": {"$ref": "#/$defs/names"},
        "needs": {"$ref": "#/$defs/names"},
        "deleted": {"type": "boolean"},
        "status": {"enum": ["succeeded", "failed", "aborted", "disabled", "planned",
                            "not_started", "previously_succeeded"]},
        "reason": {"type": ["string", "null"]},
        "started_at": {"$ref": "#/$defs/optional_time"},
        "finished_at": {"$ref": "#/$defs/optional_time"},
        "duration_ms": {"$ref": "#/$defs/millis"},
        "waited_ms": {"$ref": "#/$defs/millis"},
        "from_execution_id": {"type": ["string", "null"]},
        "tries": {
          "type": "array",
          "items": {
            "type": "object",
            "additionalProperties": false,
            "required": ["number", "started_at", "finished_at", "exit_code", "result", "log"],
            "properties": {
              "number": {"type": "integer", "minimum": 1},
              "started_at": {"$ref": "#/$defs/time"},
              "finished_at": {"$ref": "#/$defs/optional_time"},
              "exit_code": {"$ref": "#/$defs/exit_code"},
              "result": {"enum": ["success", "error", "failed", "aborted"]},
              "log": {"$ref": "#/$defs/log"}
            }
          }
        },
        "hooks": {
          "type": "array",
          "items": {
            "type": "object",
            "additionalProperties": false,
            "required": ["name", "phase", "result", "exit_code", "duration_ms", "log"],
            "properties": {
              "name": {"type": "string"},
              "phase": {"enum": ["before", "after"]},
              "result": {"enum": ["success", "failed", "aborted"]},
              "exit_code": {"$ref": "#/$defs/exit_code"},
              "duration_ms": {"$ref": "#/$defs/millis"},
              "log": {"$ref": "#/$defs/log"}
            }
          }
        },
        "changes": {
          "oneOf": [
            {"type": "null"},
            {
              "type": "object",
              "additionalProperties": false,
              "required": ["summary", "has_changes", "add", "change", "destroy", "import",
                           "outputs_changed", "kind"],
              "properties": {
                "summary": {"type": "string"},
                "has_changes": {"type": "boolean"},
                "add": {"$ref": "#/$defs/count"},
                "change": {"$ref": "#/$defs/count"},
                "destroy": {"$ref": "#/$defs/count"},
                "import": {"$ref": "#/$defs/count"},
                "outputs_changed": {"type": "boolean"},
                "kind": {"enum": ["plan", "drift", "apply", "destroy", "validate", "init", "run"]}
              }
            }
          ]
        },
        "error": {
          "oneOf": [
            {"type": "null"},
            {
              "type": "object",
              "additionalProperties": false,
              "required": ["message", "type", "output_tail"],
              "properties": {
                "message": {"type": "string"},
                "type": {"enum": ["terraform", "hook", "start", "aborted", "command"]},
                "output_tail": {"type": "string"}
              }
            }
          ]
        }
      }
    }
  }
}
)json";
}

}  // namespace stratoweft::report
