#!/bin/sh
# A stand-in for the engines' interactive sign-in, linked by the tests as bin/claude and bin/codex:
#   claude auth login  prints the sign-in link, then reads codes from standard input, refusing wrong ones, until
#                      the right one (the text of $TL_FALSO_SESION/codigo) ends it;
#   codex login        prints its link and waits for the browser until it is killed.
# Like the real ones it keeps a helper process running in its group while it waits. It writes
# "<its pid> <helper pid>" to $TL_FALSO_SESION/pids, and every code it receives as one line of
# $TL_FALSO_SESION/recibidos.
dir=${TL_FALSO_SESION:?}
sleep 300 &
ayudante=$!
echo "$$ $ayudante" > "$dir/pids.tmp" && mv "$dir/pids.tmp" "$dir/pids"

case "$(basename "$0") $*" in
  "claude auth login")
    echo "Opening browser at https://falso.invalid/primero"
    echo "If the browser didn't open, visit: https://falso.invalid/oauth?code=true&state=x1  "
    echo "Paste code here if prompted >"
    while IFS= read -r codigo; do
      printf '%s\n' "$codigo" >> "$dir/recibidos"
      if [ "$codigo" = "$(cat "$dir/codigo")" ]; then
        echo "Login successful."
        kill "$ayudante"
        exit 0
      fi
      echo "OAuth error: Invalid code" >&2
    done
    kill "$ayudante"
    exit 1
    ;;
  "codex login")
    echo "Starting local login server on http://localhost:1455." >&2
    echo "If your browser did not open, navigate to this URL: https://falso.invalid/codex (abrilo a mano)" >&2
    wait "$ayudante"
    ;;
  *)
    kill "$ayudante"
    echo "argv inesperado: $*" >&2
    exit 64
    ;;
esac
