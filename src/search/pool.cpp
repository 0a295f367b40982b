/*
 * Collects station, ingress and occultation tasks and runs them through run_search_tasks. That
 * function sends each task, by its kind, to find_stations, find_ingresses or find_occultations
 * with one shared span and step, then merges every epoch into one list sorted by jd. The pool's
 * own list grows through the add_ methods and is read by run only through a copy.
 */
#include "search/pool.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "search/longitude.hpp"
#include "search/occultation.hpp"

namespace tovra::native {

void SearchPool::add_station_task(EvaluatorPtr body, EvaluatorPtr observer) {
    // target2 stays null here; only the occultation branch of run_search_tasks dereferences
    // target2.
    tasks_.push_back(SearchTask{EventType::STATION, std::move(body), nullptr, std::move(observer), 0.0, 0.0});
}

void SearchPool::add_ingress_task(EvaluatorPtr body, EvaluatorPtr observer) {
    tasks_.push_back(SearchTask{EventType::INGRESS, std::move(body), nullptr, std::move(observer), 0.0, 0.0});
}

void SearchPool::add_occultation_task(EvaluatorPtr target1, double r1_km, EvaluatorPtr target2, double r2_km,
                                      EvaluatorPtr observer) {
    tasks_.push_back(
        SearchTask{EventType::OCCULTATION, std::move(target1), std::move(target2), std::move(observer), r1_km, r2_km});
}

std::vector<SearchResult> SearchPool::run(double a, double b, double dt) const {
    const std::vector<SearchTask> snapshot = tasks_;
    return run_search_tasks(snapshot, a, b, dt);
}

std::vector<SearchResult> run_search_tasks(const std::vector<SearchTask>& tasks, double a, double b, double dt) {
    // Checked once, so a bad span throws before any evaluator is called; find_occultations repeats
    // the same check.
    check_search_span(a, b, dt);
    std::vector<SearchResult> results;
    for (const SearchTask& task : tasks) {
        switch (task.kind) {
            case EventType::STATION:
                for (const double r : find_stations(*task.target1, *task.observer, a, b, dt)) {
                    results.push_back(SearchResult{EventType::STATION, r, "STATION", 0.0});
                }
                break;
            case EventType::INGRESS:
                for (const double r : find_ingresses(*task.target1, *task.observer, a, b, dt)) {
                    results.push_back(SearchResult{EventType::INGRESS, r, "INGRESS", 0.0});
                }
                break;
            case EventType::OCCULTATION:
                for (const OccultationEvent& e :
                     find_occultations(*task.target1, task.r1_km, *task.target2, task.r2_km, *task.observer, a, b, dt)) {
                    // Only t_mid and separation_min are kept; the contact times t_start and t_end
                    // are dropped here.
                    results.push_back(SearchResult{EventType::OCCULTATION, e.t_mid, "OCCULTATION", e.separation_min});
                }
                break;
        }
    }
    // Plain < is no ordering once a NaN epoch is among the results, and std::sort may then run
    // past the range; NaNs go last.
    std::sort(results.begin(), results.end(), [](const SearchResult& x, const SearchResult& y) {
        // Example: NaN against 5 gives false, 5 against NaN gives true, and NaN against NaN gives
        // false. So NaNs are equivalent to each other and sort after every number.
        return x.jd < y.jd || (!std::isnan(x.jd) && std::isnan(y.jd));
    });
    return results;
}

}  // namespace tovra::native
