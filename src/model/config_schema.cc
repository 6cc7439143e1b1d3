/*
 * Holds the editor schema as one fixed JSON text and hands it out unchanged. Its record
 * definitions mirror what the decoder reads: each closed mapping allows exactly the keys listed
 * for that record kind, so a misspelt key is flagged instead of silently ignored. Attribute
 * mappings accept any key with scalar values. Text positions also allow numbers and booleans,
 * since the decoder reads any scalar as its text. A null top level is allowed, matching the
 * decoder, which returns an empty configuration for a null document. The action enumeration lists
 * the same six names that Action::Valid accepts.
 */
#include "model/config_schema.h"

namespace stratoweft::model {
namespace {

// Booleans are read in the YAML 1.1 spellings as well (yes, on, n, ...), which a YAML 1.2
// language server sees as strings; "flag" accepts both so that a working file shows no error.
constexpr std::string_view kSchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$id": "urn:stratoweft:schema:config:1",
  "title": "stratoweft.yml",
  "description": "The stacks of a Terraform repository, their dependencies, targets, variable files, backend settings, hooks and container image, as stratoweft reads them.",
  "type": ["object", "null"],
  "additionalProperties": false,
  "properties": {
    "default": {
      "description": "Attributes every stack has unless the selected target or the stack name overrides them.",
      "$ref": "#/$defs/attributes"
    },
    "stacks": {
      "description": "The stacks, in the order every list of stacks keeps: a name (its directory too) or a mapping.",
      "type": ["array", "null"],
      "items": {"$ref": "#/$defs/stack"}
    },
    "attributes": {
      "description": "Names of the attributes every target must define once the defaults are merged in.",
      "type": ["array", "null"],
      "items": {"type": "string"}
    },
    "targets": {
      "description": "Named attribute sets, such as environments; a command picks at most one.",
      "type": ["object", "null"],
      "additionalProperties": {"$ref": "#/$defs/attributes"}
    },
    "variables": {
      "description": "Terraform variable files, merged in order into each stack, and where each applies: a path or a mapping.",
      "type": ["array", "null"],
      "items": {"$ref": "#/$defs/variable"}
    },
    "dependencies": {
      "description": "Which stacks need which other stacks to be done before they start.",
      "type": ["array", "null"],
      "items": {"$ref": "#/$defs/dependency"}
    },
    "hooks": {
      "description": "Commands that run before or after a Terraform action in a stack.",
      "type": ["array", "null"],
      "items": {"$ref": "#/$defs/hook"}
    },
    "backend": {
      "description": "Backend settings, rendered per stack and handed to terraform init as -backend-config=key=value.",
      "$ref": "#/$defs/attributes"
    },
    "image": {
      "description": "Container image in which Terraform runs when the run uses a container.",
      "type": ["string", "null"]
    }
  },
  "$defs": {
    "flag": {
      "anyOf": [
        {"type": ["boolean", "null"]},
        {"enum": ["y", "Y", "yes", "Yes", "YES", "on", "On", "ON",
                  "n", "N", "no", "No", "NO", "off", "Off", "OFF"]}
      ]
    },
    "text": {
      "description": "A scalar, taken as its literal text.",
      "type": ["string", "number", "boolean", "null"]
    },
    "stringSet": {
      "description": "One text or a list of texts.",
      "oneOf": [
        {"$ref": "#/$defs/text"},
        {"type": "array", "items": {"$ref": "#/$defs/text"}}
      ]
    },
    "attributes": {
      "description": "Attribute names and their values; values may hold {{ name }} placeholders.",
      "type": ["object", "null"],
      "additionalProperties": {"$ref": "#/$defs/text"}
    },
    "stack": {
      "oneOf": [
        {"description": "The stack's name, which is also its directory.", "type": ["string", "number"]},
        {
          "type": "object",
          "additionalProperties": false,
          "required": ["name"],
          "properties": {
            "name": {
              "description": "The stack's name, used in selection, dependencies, hooks and messages and as the attribute stack.",
              "$ref": "#/$defs/text"
            },
            "path": {
              "description": "The stack's directory, relative to stratoweft.yml; the name when not given.",
              "$ref": "#/$defs/text"
            },
            "disabled": {
              "description": "A disabled stack stays in the configuration but takes no part in runs.",
              "$ref": "#/$defs/flag",
              "default": false
            },
            "tags": {
              "description": "Tags for selection with --any-tags and --all-tags.",
              "$ref": "#/$defs/stringSet"
            },
            "watch": {
              "description": "Globs of further files, relative to stratoweft.yml, whose change marks the stack changed for --changed-since.",
              "$ref": "#/$defs/stringSet"
            }
          }
        }
      ]
    },
    "variable": {
      "oneOf": [
        {"description": "The variable file's path, relative to each stack's directory.", "type": "string"},
        {
          "type": "object",
          "additionalProperties": false,
          "properties": {
            "path": {
              "description": "The variable file, in HCL; may hold {{ name }} placeholders.",
              "$ref": "#/$defs/text"
            },
            "required": {
              "description": "The file must exist for every stack and target to which it applies.",
              "$ref": "#/$defs/flag",
              "default": false
            },
            "root": {
              "description": "stack: the path is relative to the stack's directory; config: relative to stratoweft.yml.",
              "enum": ["stack", "config"],
              "default": "stack"
            },
            "stack": {
              "description": "The stacks, by name, to which the file applies; every stack when empty.",
              "$ref": "#/$defs/stringSet"
            },
            "when": {
              "description": "The file applies only where every listed attribute has the listed value.",
              "$ref": "#/$defs/attributes"
            }
          }
        }
      ]
    },
    "dependency": {
      "type": "object",
      "additionalProperties": false,
      "required": ["stack"],
      "properties": {
        "stack": {
          "description": "The stack that waits.",
          "$ref": "#/$defs/text"
        },
        "needs": {
          "description": "The stacks that must be done before the stack starts.",
          "$ref": "#/$defs/stringSet"
        },
        "variables": {
          "description": "Accepted and kept for compatibility; nothing reads it.",
          "$ref": "#/$defs/attributes"
        }
      }
    },
    "hook": {
      "type": "object",
      "additionalProperties": false,
      "required": ["name", "run"],
      "properties": {
        "name": {
          "description": "The hook's name in progress lines, margins and reports.",
          "$ref": "#/$defs/text"
        },
        "before": {
          "description": "Run the hook before the Terraform action.",
          "$ref": "#/$defs/flag",
          "default": false
        },
        "after": {
          "description": "Run the hook after the Terraform action.",
          "$ref": "#/$defs/flag",
          "default": false
        },
        "environment": {
          "description": "Environment entries for the hook, each NAME=value.",
          "oneOf": [
            {"type": "string", "pattern": "^[^=]+="},
            {"type": "array", "items": {"type": "string", "pattern": "^[^=]+="}}
          ]
        },
        "action": {
          "description": "The Terraform actions the hook runs with; every action when empty.",
          "oneOf": [
            {"$ref": "#/$defs/action"},
            {"type": "array", "items": {"$ref": "#/$defs/action"}}
          ]
        },
        "stack": {
          "description": "The stacks, by name, the hook runs in; every stack when empty.",
          "$ref": "#/$defs/stringSet"
        },
        "target": {
          "description": "The targets the hook runs with; every target when empty.",
          "$ref": "#/$defs/stringSet"
        },
        "run": {
          "description": "The command, then its arguments; may hold {{ name }} placeholders.",
          "type": "array",
          "minItems": 1,
          "items": {"$ref": "#/$defs/text"}
        },
        "image": {
          "description": "Container image in which the hook runs; directly when empty.",
          "$ref": "#/$defs/text"
        },
        "sensitive": {
          "description": "Send the hook's standard output only to its output file and hide its environment values.",
          "$ref": "#/$defs/flag",
          "default": false
        },
        "output": {
          "description": "A file in the stack's directory that receives the hook's standard output.",
          "$ref": "#/$defs/text"
        }
      }
    },
    "action": {
      "enum": ["init", "plan", "apply", "destroy", "refresh", "validate"]
    }
  }
}
)json";

}  // namespace

// Returns a view of a string literal, which has static storage duration, so the view stays valid
// for the whole program. Every call yields the same characters, ending with a line feed after the
// closing brace. Nothing is built or parsed at run time, and callers that need an owned copy must
// make one.
std::string_view ConfigSchema() { return kSchema; }

}  // namespace stratoweft::model
