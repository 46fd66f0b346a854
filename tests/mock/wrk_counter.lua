-- Rotates over a few mock routes and counts the requests each thread sends,
-- so the test can compare them with the server's own count.
local threads = {}
local paths = { "/api/users", "/api/users/%d", "/api/posts/%d/comments/7" }

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  sent = 0
end

function request()
  sent = sent + 1
  local path = string.format(paths[sent % #paths + 1], sent)
  return wrk.format("GET", path)
end

function done(summary, latency, requests)
  local total = 0
  for _, thread in ipairs(threads) do
    total = total + thread:get("sent")
  end
  -- wrk calls request() once on the first thread's state to check the
  -- script before the run; that request is never sent.
  total = total - 1
  local e = summary.errors
  io.write(string.format("RESULT sent=%d completed=%d errors=%d\n", total, summary.requests,
                         e.connect + e.read + e.write + e.status + e.timeout))
end
