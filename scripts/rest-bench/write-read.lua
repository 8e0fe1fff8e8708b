-- wrk script: alternately a POST of one 64-byte KeyedSeq sample to the writer (the URL) and a GET
-- taking at most 100 samples from the reader at the path REST_BENCH_READER. wrk counts the
-- answers other than 2xx and 3xx ("Non-2xx or 3xx responses").
local reader = os.getenv("REST_BENCH_READER")
local body = '{"data":{"seq":1,"keyval":0,"baggage":[' .. string.rep("0,", 51) .. '0]}}'
local headers = {["Content-Type"] = "application/json"}
local sent = 0

function request()
  sent = sent + 1
  if sent % 2 == 1 then
    return wrk.format("POST", nil, headers, body)
  end
  return wrk.format("GET", reader .. "?sampleFormat=json&maxSamples=100")
end
