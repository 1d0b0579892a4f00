# zel li: licences. "li i -l" prints the JSON array of licence records in the file
# STUB_LICENCES, or without it a small sample of two licence servers (for the demo);
# STUB_LICENCE_STATUS is its exit status, and each run is noted in STUB_LICENCE_LOG. Any other
# command line is refused as the client refuses it.
zel_li() {
  if [ -n "${STUB_LICENCE_LOG-}" ]; then
    echo "zel li $*" >>"$STUB_LICENCE_LOG"
  fi
  if [ "$*" != "i -l" ]; then
    echo "zel: unknown command: li $*" >&2
    exit 2
  fi
  if [ -n "${STUB_LICENCES-}" ]; then
    cat "$STUB_LICENCES"
  else
    cat <<'JSON'
[
 {"Server":"27000@lic1","Service":"lmgrd","Vendor":"snpslmd","Feature":"VCS","Total":10,"Free":4,"Expiry":"31-dec-2030","User":"","InUse":0,"Version":"2025.06"},
 {"Server":"27000@lic1","Service":"lmgrd","Vendor":"snpslmd","Feature":"VCS","Total":0,"Free":0,"Expiry":"","User":"ann","InUse":4,"Version":""},
 {"Server":"27000@lic1","Service":"lmgrd","Vendor":"snpslmd","Feature":"VCS","Total":0,"Free":0,"Expiry":"","User":"bob","InUse":2,"Version":""},
 {"Server":"27001@lic2","Service":"lmgrd","Vendor":"snpslmd","Feature":"VCS","Total":5,"Free":4,"Expiry":"30-jun-2027","User":"","InUse":0,"Version":"2025.06"},
 {"Server":"27001@lic2","Service":"lmgrd","Vendor":"snpslmd","Feature":"VCS","Total":0,"Free":0,"Expiry":"","User":"ann","InUse":1,"Version":""},
 {"Server":"27001@lic2","Service":"lmgrd","Vendor":"cdslmd","Feature":"Virtuoso","Total":3,"Free":3,"Expiry":"permanent","User":"","InUse":0,"Version":"23.1"}
]
JSON
  fi
  exit "${STUB_LICENCE_STATUS:-0}"
}
