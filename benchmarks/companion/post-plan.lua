-- wrk script: the request "Analyze Track" sends for a vocal take with three issues.
wrk.method = "POST"
wrk.path = "/plan"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"role":"Vocal","features":{"rmsDb":-17.25,"peakDb":-2.5,"crestFactorDb":14.75,' ..
           '"transientEnergy":0.125,"silenceRatio":0.25,"stereoWidth":0.5,"lowEnergy":0.3125,' ..
           '"lowMidEnergy":0.021,"presenceEnergy":0.0021,"sibilanceEnergy":2.5e-06}}'
