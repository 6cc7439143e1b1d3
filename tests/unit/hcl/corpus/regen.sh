#!/usr/bin/env bash
# Regenerates the golden files of this corpus from HashiCorp's library (the hcl-oracle):
#   NAME.tfvars       -> NAME.read (oracle read)   and NAME.vars (oracle write-vars, if readable)
#   typed_NAME.json   -> typed_NAME.vars (oracle write-vars-json)
#   locals_NAME.json  -> locals_NAME.locals (oracle write-locals)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
ORACLE="${HCL_ORACLE:-$(cd ../../../../.. && pwd)/shared/hcl-oracle/oracle}"
"$ORACLE" setup >/dev/null
rm -f ./*.read ./*.vars ./*.locals
for f in *.tfvars; do
  base="${f%.tfvars}"
  if "$ORACLE" read "$f" >"$base.read"; then
    "$ORACLE" write-vars "$f" >"$base.vars"
  fi
done
for f in typed_*.json; do "$ORACLE" write-vars-json "$f" >"${f%.json}.vars"; done
for f in locals_*.json; do "$ORACLE" write-locals "$f" >"${f%.json}.locals"; done
