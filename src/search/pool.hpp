// Pooled searches: a list of station, ingress and occultation tasks run over one span as one
// call, their results merged into SearchResult records sorted by epoch (an unstable sort: equal
// epochs come in no fixed order). Each task's search is exactly the single-call one, so a pooled
// task finds the same epochs. The pool has no lock: run works on a copy of the task list (see
// run_search_tasks), so tasks may be added while a run is in progress.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/evaluator.hpp"

namespace tovra::native {

enum class EventType : std::int32_t { STATION = 0, INGRESS = 1, OCCULTATION = 2 };

struct SearchResult {
    EventType type = EventType::STATION;
    double jd = 0.0;
    std::string description;  // "STATION", "INGRESS" or "OCCULTATION"
    double value = 0.0;       // separation in degrees for an occultation, else 0
};

// A station or ingress task holds its body in target1, no target2 and radii 0.
struct SearchTask {
    EventType kind = EventType::STATION;
    EvaluatorPtr target1;
    EvaluatorPtr target2;
    EvaluatorPtr observer;
    double r1_km = 0.0;
    double r2_km = 0.0;
};

class SearchPool {
public:
    void add_station_task(EvaluatorPtr body, EvaluatorPtr observer);
    void add_ingress_task(EvaluatorPtr body, EvaluatorPtr observer);
    void add_occultation_task(EvaluatorPtr target1, double r1_km, EvaluatorPtr target2, double r2_km,
                              EvaluatorPtr observer);

    const std::vector<SearchTask>& tasks() const { return tasks_; }
    // Runs a copy of the task list.
    std::vector<SearchResult> run(double a, double b, double dt) const;

private:
    std::vector<SearchTask> tasks_;
};

// Runs the given tasks in order over [a, b] with step dt (start and end checked as every grid
// search checks them, before any task runs) and returns all results sorted by jd. The first
// error ends the call with no result.
std::vector<SearchResult> run_search_tasks(const std::vector<SearchTask>& tasks, double a, double b, double dt);

}  // namespace tovra::native
