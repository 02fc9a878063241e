#!/bin/bash
# The authors' preview: see preview/preview.sh, which this runs.
#   bash scripts/preview.sh [NOTE] | --all DIR
exec bash "$(dirname "$0")/../preview/preview.sh" "$@"
