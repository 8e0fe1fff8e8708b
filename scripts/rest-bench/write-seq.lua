-- wrk script: POSTs of one JSON write_sample_seq of REST_BENCH_SAMPLES (default 100) KeyedSeq
-- samples whose baggage holds REST_BENCH_BAGGAGE (default 52) octets: 64-byte samples, as
-- `ddsperf pub size 64` writes them.
local count = tonumber(os.getenv("REST_BENCH_SAMPLES") or "100")
local baggage = tonumber(os.getenv("REST_BENCH_BAGGAGE") or "52")
local octets = "[" .. string.rep("0,", baggage - 1) .. "0]"
local samples = {}
for i = 1, count do
  samples[i] = '{"data":{"seq":' .. i .. ',"keyval":0,"baggage":' .. octets .. '}}'
end
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"samples":[' .. table.concat(samples, ",") .. ']}'
