# Pieces shared by the whole-process benchmarks that serve on loopback.
# Sourced: makes the scratch folder `work` and the list `pids`; at exit the
# processes in `pids` are stopped and the folder removed.

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# nginx with a minimal configuration serving $work/www, as a plain process
# of the caller: start_nginx <port> <workers>.
start_nginx() {
  local port=$1 workers=$2
  mkdir -p "$work/nginx"
  # Workers started by root run as nobody: let them read the files.
  chmod 755 "$work"
  chmod -R a+rX "$work/www"
  cat > "$work/nginx/nginx.conf" <<CONF
worker_processes $workers;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon off;
events { worker_connections 1024; }
http {
  access_log off;
  default_type application/json;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
CONF
  /usr/sbin/nginx -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" -p "$work/nginx" &
  pids+=($!)
}
